#include "platform/spine/skeleton_json.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace quen::spine {
namespace {

using rapidjson::Value;

// Where a value sits, as a chain on the stack; turned into a JSON pointer only for an error.
struct Where {
  const Where* parent = nullptr;
  std::string_view key;
  long index = -1;

  Where() = default;
  Where(const Where& p, std::string_view k) : parent(&p), key(k) {}
  Where(const Where& p, size_t i) : parent(&p), index(static_cast<long>(i)) {}

  std::string Pointer() const {
    std::vector<const Where*> chain;
    for (const Where* w = this; w && w->parent; w = w->parent) chain.push_back(w);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      out += '/';
      if ((*it)->index >= 0) {
        out += std::to_string((*it)->index);
      } else {
        for (char ch : (*it)->key) {
          if (ch == '~') out += "~0";
          else if (ch == '/') out += "~1";
          else out += ch;
        }
      }
    }
    return out.empty() ? "/" : out;
  }
};

const std::pair<const char*, Inherit> kInherit[] = {
    {"normal", Inherit::Normal}, {"onlyTranslation", Inherit::OnlyTranslation},
    {"noRotationOrReflection", Inherit::NoRotationOrReflection}, {"noScale", Inherit::NoScale},
    {"noScaleOrReflection", Inherit::NoScaleOrReflection}};

bool ParseHex(std::string_view s, size_t digits, float* out) {
  if (s.size() != digits) return false;
  for (size_t i = 0; i < digits; i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return false;
    out[i / 2] = static_cast<float>(v) / 255.f;
  }
  return true;
}

class JsonReader {
 public:
  JsonReader(std::string file, std::shared_ptr<const Atlas> atlas, const Limits& limits)
      : file_(std::move(file)), atlas_(std::move(atlas)), limits_(limits) {}

  std::shared_ptr<SkeletonData> Read(std::string_view json);

 private:
  [[noreturn]] void Fail(const Where& w, const std::string& message) const {
    throw SpineError(file_, w.Pointer(), message);
  }

  // ------------------------------------------------ value helpers
  static const Value* Get(const Value& obj, const char* key) {
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() || it->value.IsNull() ? nullptr : &it->value;
  }
  static bool Has(const Value& obj, const char* key) { return Get(obj, key) != nullptr; }
  const Value& Obj(const Value& v, const Where& w) const {
    if (!v.IsObject()) Fail(w, "must be an object");
    return v;
  }
  const Value& Arr(const Value& v, const Where& w) const {
    if (!v.IsArray()) Fail(w, "must be an array");
    return v;
  }
  float Num(const Value& obj, const char* key, float def, const Where& w) const {
    const Value* v = Get(obj, key);
    if (!v) return def;
    if (!v->IsNumber()) Fail(Where(w, key), "must be a number");
    const double d = v->GetDouble();
    if (!std::isfinite(d) || std::fabs(d) > 1e30) Fail(Where(w, key), "number out of range");
    return static_cast<float>(d);
  }
  float NumAt(const Value& arr, size_t i, const Where& w) const {
    const Value& v = arr[static_cast<rapidjson::SizeType>(i)];
    if (!v.IsNumber()) Fail(Where(w, i), "must be a number");
    const double d = v.GetDouble();
    if (!std::isfinite(d) || std::fabs(d) > 1e30) Fail(Where(w, i), "number out of range");
    return static_cast<float>(d);
  }
  int Int(const Value& obj, const char* key, int def, const Where& w, int min = INT32_MIN, int max = INT32_MAX) const {
    const Value* v = Get(obj, key);
    if (!v) return def;
    if (!v->IsInt()) Fail(Where(w, key), "must be a whole number");
    const int i = v->GetInt();
    if (i < min || i > max) Fail(Where(w, key), std::to_string(i) + " is out of range");
    return i;
  }
  bool Bool(const Value& obj, const char* key, bool def, const Where& w) const {
    const Value* v = Get(obj, key);
    if (!v) return def;
    if (!v->IsBool()) Fail(Where(w, key), "must be true or false");
    return v->GetBool();
  }
  std::string_view Str(const Value& obj, const char* key, std::string_view def, const Where& w) const {
    const Value* v = Get(obj, key);
    if (!v) return def;
    if (!v->IsString()) Fail(Where(w, key), "must be a string");
    return {v->GetString(), v->GetStringLength()};
  }
  std::string_view Required(const Value& obj, const char* key, const Where& w) const {
    const Value* v = Get(obj, key);
    if (!v) Fail(Where(w, key), "missing");
    if (!v->IsString()) Fail(Where(w, key), "must be a string");
    return {v->GetString(), v->GetStringLength()};
  }
  Color ColorOf(const Value& obj, const char* key, Color def, const Where& w, bool alpha = true) const {
    const Value* v = Get(obj, key);
    if (!v) return def;
    if (!v->IsString()) Fail(Where(w, key), "must be a colour string");
    float c[4] = {1, 1, 1, 1};
    if (!ParseHex({v->GetString(), v->GetStringLength()}, alpha ? 8 : 6, c))
      Fail(Where(w, key), std::string("must be ") + (alpha ? "RRGGBBAA" : "RRGGBB") + " hex, not \"" + v->GetString() + "\"");
    return {c[0], c[1], c[2], alpha ? c[3] : def.a};
  }
  int BoneIndex(std::string_view name, const Where& w, const char* what) const {
    auto it = bone_index_.find(std::string(name));
    if (it == bone_index_.end()) Fail(w, std::string(what) + " \"" + std::string(name) + "\" not found");
    return it->second;
  }
  int SlotIndex(std::string_view name, const Where& w) const {
    auto it = slot_index_.find(std::string(name));
    if (it == slot_index_.end()) Fail(w, "slot \"" + std::string(name) + "\" not found");
    return it->second;
  }
  // Each object of an array section, with its place.
  template <class Fn>
  void EachObject(const Value& arr, const Where& w, size_t max, const char* what, Fn fn) const {
    Arr(arr, w);
    if (arr.Size() > max) Fail(w, std::string("too many ") + what + " (" + std::to_string(arr.Size()) + ")");
    for (rapidjson::SizeType i = 0; i < arr.Size(); ++i) {
      const Where wi(w, i);
      fn(Obj(arr[i], wi), wi, i);
    }
  }
  // A key's time, which may not go back from the key before.
  float KeyTime(const Value& key, const Where& wk, float& last) const {
    const float time = Num(key, "time", 0, wk);
    if (time < last) Fail(Where(wk, "time"), "keys are out of time order");
    last = time;
    return time;
  }
  // One of a set of names.
  template <class E, size_t N>
  E Choice(const Value& obj, const char* key, std::string_view def, const std::pair<const char*, E> (&names)[N],
           const char* what, const Where& w) const {
    const std::string_view s = Str(obj, key, def, w);
    for (const auto& [name, value] : names)
      if (s == name) return value;
    Fail(Where(w, key), std::string("unknown ") + what + " \"" + std::string(s) + "\"");
  }
  void CountFrames(size_t n, const Where& w) {
    if (n > limits_.max_timeline_frames) Fail(w, "too many keys (" + std::to_string(n) + ")");
    total_frames_ += n;
    if (total_frames_ > limits_.max_total_frames) Fail(w, "too many keys in all");
  }

  // ------------------------------------------------ sections
  void ReadHeader(const Value& doc, const Where& root);
  void ReadBones(const Value& arr, const Where& w);
  void ReadSlots(const Value& arr, const Where& w);
  void ReadConstraintBase(const Value& v, ConstraintData& c, const Where& w);
  void ReadIk(const Value& arr, const Where& w);
  // Constraint mixes under their newer names, else the older ones: in the constraint and its keys.
  void ReadTransformMixes(const Value& v, const Where& w, float* out) const {
    const float translate = Num(v, "translateMix", 1, w), scale = Num(v, "scaleMix", 1, w);
    out[0] = Num(v, "mixRotate", Num(v, "rotateMix", 1, w), w);
    out[1] = Num(v, "mixX", translate, w);
    out[2] = Num(v, "mixY", Has(v, "mixX") ? out[1] : translate, w);
    out[3] = Num(v, "mixScaleX", scale, w);
    out[4] = Num(v, "mixScaleY", Has(v, "mixScaleX") ? out[3] : scale, w);
    out[5] = Num(v, "mixShearY", Num(v, "shearMix", 1, w), w);
  }
  void ReadPathMixes(const Value& v, const Where& w, float* out) const {
    const float translate = Num(v, "translateMix", 1, w);
    out[0] = Num(v, "mixRotate", Num(v, "rotateMix", 1, w), w);
    out[1] = Num(v, "mixX", translate, w);
    out[2] = Num(v, "mixY", Has(v, "mixX") ? out[1] : translate, w);
  }
  void ReadTransform(const Value& arr, const Where& w);
  void ReadPath(const Value& arr, const Where& w);
  void ReadSkins(const Value& v, const Where& w);
  void ReadSkin(std::string name, const Value* attachments, const Value* lists, const Where& w);
  std::unique_ptr<Attachment> ReadAttachment(const Value& v, const std::string& name, int slot, const std::string& skin,
                                             const Where& w);
  std::shared_ptr<VertexData> ReadVertices(const Value& obj, size_t world_length, const Where& w);
  const AtlasRegion* FindRegion(const std::string& path, bool has_sequence, const Sequence& seq, const Where& w) const;
  Sequence ReadSequence(const Value& v, const Where& w) const;
  void LinkMeshes();
  void ReadEvents(const Value& v, const Where& w);
  void ReadAnimation(std::string name, const Value& v, const Where& w);

  // Each key of a timeline with its time, which may not go back; the keys count to the limits.
  template <class Fn>
  void EachKey(const Value& keys, const Where& w, Fn fn) {
    Arr(keys, w);
    CountFrames(keys.Size(), w);
    float last = -INFINITY;
    for (rapidjson::SizeType i = 0; i < keys.Size(); ++i) {
      const Where wk(w, i);
      const Value& key = Obj(keys[i], wk);
      fn(key, wk, KeyTime(key, wk, last));
    }
  }
  template <class Fn>
  void ReadCurveKeys(CurveTimeline& t, const Value& keys, const Where& w, Fn values);
  void ReadCurve(CurveTimeline& t, const Value& key, size_t frame, const Where& w);

  std::string file_;
  std::shared_ptr<const Atlas> atlas_;
  const Limits& limits_;
  std::shared_ptr<SkeletonData> data_;
  std::unordered_map<std::string, int> bone_index_, slot_index_;
  bool v4_ = false;
  size_t total_frames_ = 0, attachment_count_ = 0;
  int next_attachment_id_ = 1;
  struct PendingLink {
    MeshAttachment* mesh;
    int slot;
    std::string skin, parent;
    bool timelines;
    std::string where;
  };
  std::vector<PendingLink> links_;
};

std::shared_ptr<SkeletonData> JsonReader::Read(std::string_view json) {
  const Where root;
  if (json.size() > limits_.max_file_bytes) throw SpineError(file_, "", "skeleton data larger than the limit");
  if (json.substr(0, 3) == "\xEF\xBB\xBF") json.remove_prefix(3);  // a UTF-8 byte order mark
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError())
    throw SpineError(file_, "offset " + std::to_string(doc.GetErrorOffset()),
                     std::string("malformed JSON: ") + rapidjson::GetParseError_En(doc.GetParseError()));
  if (!doc.IsObject()) Fail(root, "must be an object");
  data_ = std::make_shared<SkeletonData>();
  data_->file = file_;
  data_->atlas = atlas_;
  ReadHeader(doc, root);
  if (const Value* v = Get(doc, "bones")) ReadBones(*v, Where(root, "bones"));
  if (const Value* v = Get(doc, "slots")) ReadSlots(*v, Where(root, "slots"));
  if (const Value* v = Get(doc, "ik")) ReadIk(*v, Where(root, "ik"));
  if (const Value* v = Get(doc, "transform")) ReadTransform(*v, Where(root, "transform"));
  if (const Value* v = Get(doc, "path")) ReadPath(*v, Where(root, "path"));
  if (const Value* v = Get(doc, "skins")) ReadSkins(*v, Where(root, "skins"));
  LinkMeshes();
  data_->default_skin = data_->FindSkin("default");
  // A slot's setup attachment must exist in some skin.
  for (size_t i = 0; i < data_->slots.size(); ++i) {
    const SlotData& s = data_->slots[i];
    if (s.attachment.empty()) continue;
    bool found = false;
    for (const auto& skin : data_->skins)
      if (skin->Get(static_cast<int>(i), s.attachment)) found = true;
    if (!found) {
      const Where ws(root, "slots"), wi(ws, i), wa(wi, "attachment");
      Fail(wa, "attachment \"" + s.attachment + "\" of slot \"" + s.name + "\" is in no skin");
    }
  }
  if (const Value* v = Get(doc, "events")) ReadEvents(*v, Where(root, "events"));
  if (const Value* v = Get(doc, "animations")) {
    const Where wa(root, "animations");
    Obj(*v, wa);
    if (v->MemberCount() > limits_.max_animations) Fail(wa, "too many animations");
    for (const auto& m : v->GetObject()) {
      std::string name(m.name.GetString(), m.name.GetStringLength());
      ReadAnimation(name, m.value, Where(wa, std::string_view(m.name.GetString(), m.name.GetStringLength())));
    }
  }
  return std::move(data_);
}

void JsonReader::ReadHeader(const Value& doc, const Where& root) {
  const Where ws(root, "skeleton");
  const Value* skel = Get(doc, "skeleton");
  if (!skel || !skel->IsObject()) Fail(ws, "missing: the skeleton header names the Spine version");
  const Where wv(ws, "spine");
  const Value* ver = Get(*skel, "spine");
  if (!ver || !ver->IsString()) Fail(wv, "no Spine version");
  std::string version(ver->GetString(), ver->GetStringLength());
  int major = 0, minor = 0;
  if (!SkeletonJson::SupportedVersion(version, &major, &minor))
    Fail(wv, "Spine version \"" + version + "\" is not supported (3.8 and 4.0 to 4.2 are)");
  data_->version = version;
  data_->version_major = major;
  data_->version_minor = minor;
  v4_ = major >= 4;
  data_->hash = std::string(Str(*skel, "hash", "", ws));
  data_->x = Num(*skel, "x", 0, ws);
  data_->y = Num(*skel, "y", 0, ws);
  data_->width = Num(*skel, "width", 0, ws);
  data_->height = Num(*skel, "height", 0, ws);
  data_->fps = Num(*skel, "fps", 30, ws);
  data_->reference_scale = Num(*skel, "referenceScale", 100, ws);
  data_->images_path = std::string(Str(*skel, "images", "", ws));
  data_->audio_path = std::string(Str(*skel, "audio", "", ws));
}

void JsonReader::ReadBones(const Value& arr, const Where& wb) {
  EachObject(arr, wb, limits_.max_bones, "bones", [&](const Value& b, const Where& w, size_t i) {
    BoneData bd;
    bd.index = static_cast<int>(i);
    bd.name = std::string(Required(b, "name", w));
    if (bone_index_.count(bd.name)) Fail(Where(w, "name"), "bone \"" + bd.name + "\" is named twice");
    if (const Value* p = Get(b, "parent")) {
      if (!p->IsString()) Fail(Where(w, "parent"), "must be a string");
      std::string parent(p->GetString(), p->GetStringLength());
      auto it = bone_index_.find(parent);
      if (it == bone_index_.end())
        Fail(Where(w, "parent"), "parent bone \"" + parent + "\" not found (a parent comes before its children)");
      bd.parent = it->second;
    }
    bd.length = Num(b, "length", 0, w);
    bd.x = Num(b, "x", 0, w);
    bd.y = Num(b, "y", 0, w);
    bd.rotation = Num(b, "rotation", 0, w);
    bd.scale_x = Num(b, "scaleX", 1, w);
    bd.scale_y = Num(b, "scaleY", 1, w);
    bd.shear_x = Num(b, "shearX", 0, w);
    bd.shear_y = Num(b, "shearY", 0, w);
    bd.inherit = Choice(b, Has(b, "inherit") ? "inherit" : "transform", "normal", kInherit, "inheritance", w);
    bd.skin_required = Bool(b, "skin", false, w);
    bd.color = ColorOf(b, "color", bd.color, w);
    bone_index_[bd.name] = bd.index;
    data_->bones.push_back(std::move(bd));
  });
}

void JsonReader::ReadSlots(const Value& arr, const Where& wsl) {
  static const std::pair<const char*, BlendMode> kBlends[] = {
      {"normal", BlendMode::Normal}, {"additive", BlendMode::Additive},
      {"multiply", BlendMode::Multiply}, {"screen", BlendMode::Screen}};
  EachObject(arr, wsl, limits_.max_slots, "slots", [&](const Value& s, const Where& w, size_t i) {
    SlotData sd;
    sd.index = static_cast<int>(i);
    sd.name = std::string(Required(s, "name", w));
    if (slot_index_.count(sd.name)) Fail(Where(w, "name"), "slot \"" + sd.name + "\" is named twice");
    sd.bone = BoneIndex(Required(s, "bone", w), Where(w, "bone"), "bone");
    sd.color = ColorOf(s, "color", sd.color, w);
    if (Has(s, "dark")) {
      sd.has_dark = true;
      sd.dark = ColorOf(s, "dark", sd.dark, w, false);
    }
    sd.attachment = std::string(Str(s, "attachment", "", w));
    sd.blend = Choice(s, "blend", "normal", kBlends, "blend mode", w);
    slot_index_[sd.name] = sd.index;
    data_->slots.push_back(std::move(sd));
  });
}

void JsonReader::ReadConstraintBase(const Value& v, ConstraintData& c, const Where& w) {
  c.name = std::string(Required(v, "name", w));
  c.order = Int(v, "order", 0, w);
  c.skin_required = Bool(v, "skin", false, w);
  if (const Value* bones = Get(v, "bones")) {
    const Where wb(w, "bones");
    Arr(*bones, wb);
    if (bones->Size() > limits_.max_bones) Fail(wb, "too many bones");
    for (rapidjson::SizeType i = 0; i < bones->Size(); ++i) {
      const Value& b = (*bones)[i];
      if (!b.IsString()) Fail(Where(wb, i), "must be a bone name");
      c.bones.push_back(BoneIndex({b.GetString(), b.GetStringLength()}, Where(wb, i), "bone"));
    }
  }
}

void JsonReader::ReadIk(const Value& arr, const Where& wi) {
  EachObject(arr, wi, limits_.max_constraints, "IK constraints", [&](const Value& v, const Where& w, size_t) {
    IkConstraintData c;
    ReadConstraintBase(v, c, w);
    if (c.bones.empty() || c.bones.size() > 2) Fail(Where(w, "bones"), "an IK constraint moves one or two bones");
    if (c.bones.size() == 2 && data_->bones[static_cast<size_t>(c.bones[1])].parent != c.bones[0])
      Fail(Where(w, "bones"), "the second bone of a two-bone IK constraint must be a child of the first");
    c.target = BoneIndex(Required(v, "target", w), Where(w, "target"), "target bone");
    c.mix = Num(v, "mix", 1, w);
    c.softness = Num(v, "softness", 0, w);
    c.bend_direction = Bool(v, "bendPositive", true, w) ? 1 : -1;
    c.compress = Bool(v, "compress", false, w);
    c.stretch = Bool(v, "stretch", false, w);
    c.uniform = Bool(v, "uniform", false, w);
    data_->ik_constraints.push_back(std::move(c));
  });
}

void JsonReader::ReadTransform(const Value& arr, const Where& wt) {
  EachObject(arr, wt, limits_.max_constraints, "transform constraints", [&](const Value& v, const Where& w, size_t) {
    TransformConstraintData c;
    ReadConstraintBase(v, c, w);
    c.target = BoneIndex(Required(v, "target", w), Where(w, "target"), "target bone");
    c.local = Bool(v, "local", false, w);
    c.relative = Bool(v, "relative", false, w);
    c.offset_rotation = Num(v, "rotation", 0, w);
    c.offset_x = Num(v, "x", 0, w);
    c.offset_y = Num(v, "y", 0, w);
    c.offset_scale_x = Num(v, "scaleX", 0, w);
    c.offset_scale_y = Num(v, "scaleY", 0, w);
    c.offset_shear_y = Num(v, "shearY", 0, w);
    float mixes[6];
    ReadTransformMixes(v, w, mixes);
    c.mix_rotate = mixes[0];
    c.mix_x = mixes[1];
    c.mix_y = mixes[2];
    c.mix_scale_x = mixes[3];
    c.mix_scale_y = mixes[4];
    c.mix_shear_y = mixes[5];
    data_->transform_constraints.push_back(std::move(c));
  });
}

void JsonReader::ReadPath(const Value& arr, const Where& wp) {
  static const std::pair<const char*, PositionMode> kPositions[] = {{"fixed", PositionMode::Fixed},
                                                                    {"percent", PositionMode::Percent}};
  static const std::pair<const char*, SpacingMode> kSpacings[] = {
      {"length", SpacingMode::Length}, {"fixed", SpacingMode::Fixed}, {"percent", SpacingMode::Percent},
      {"proportional", SpacingMode::Proportional}};
  static const std::pair<const char*, RotateMode> kRotates[] = {
      {"tangent", RotateMode::Tangent}, {"chain", RotateMode::Chain}, {"chainScale", RotateMode::ChainScale}};
  EachObject(arr, wp, limits_.max_constraints, "path constraints", [&](const Value& v, const Where& w, size_t) {
    PathConstraintData c;
    ReadConstraintBase(v, c, w);
    c.target_slot = SlotIndex(Required(v, "target", w), Where(w, "target"));
    c.position_mode = Choice(v, "positionMode", "percent", kPositions, "position mode", w);
    c.spacing_mode = Choice(v, "spacingMode", "length", kSpacings, "spacing mode", w);
    c.rotate_mode = Choice(v, "rotateMode", "tangent", kRotates, "rotate mode", w);
    c.offset_rotation = Num(v, "rotation", 0, w);
    c.position = Num(v, "position", 0, w);
    c.spacing = Num(v, "spacing", 0, w);
    float mixes[3];
    ReadPathMixes(v, w, mixes);
    c.mix_rotate = mixes[0];
    c.mix_x = mixes[1];
    c.mix_y = mixes[2];
    data_->path_constraints.push_back(std::move(c));
  });
}

void JsonReader::ReadSkins(const Value& v, const Where& w) {
  if (v.IsArray()) {
    if (v.Size() > limits_.max_skins) Fail(w, "too many skins");
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      const Where ws(w, i);
      const Value& s = Obj(v[i], ws);
      ReadSkin(std::string(Required(s, "name", ws)), Get(s, "attachments"), &s, ws);
    }
  } else if (v.IsObject()) {
    if (v.MemberCount() > limits_.max_skins) Fail(w, "too many skins");
    for (const auto& m : v.GetObject()) {
      const Where ws(w, std::string_view(m.name.GetString(), m.name.GetStringLength()));
      ReadSkin(std::string(m.name.GetString(), m.name.GetStringLength()), &m.value, nullptr, ws);
    }
  } else {
    Fail(w, "must be an array or an object");
  }
}

void JsonReader::ReadSkin(std::string name, const Value* attachments, const Value* lists, const Where& w) {
  if (data_->FindSkin(name)) Fail(w, "skin \"" + name + "\" is named twice");
  auto skin = std::make_unique<Skin>(name, data_->slots.size());
  if (lists) {
    auto read_list = [&](const char* key, std::vector<int>& out, auto find) {
      const Value* list = Get(*lists, key);
      if (!list) return;
      const Where wl(w, key);
      Arr(*list, wl);
      for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& e = (*list)[i];
        if (!e.IsString()) Fail(Where(wl, i), "must be a name");
        const int index = find(std::string_view(e.GetString(), e.GetStringLength()));
        if (index < 0) Fail(Where(wl, i), std::string("\"") + e.GetString() + "\" not found");
        out.push_back(index);
      }
    };
    read_list("bones", skin->bones, [&](std::string_view n) { return data_->FindBone(n); });
    read_list("ik", skin->ik, [&](std::string_view n) { return data_->FindIk(n); });
    read_list("transform", skin->transform, [&](std::string_view n) { return data_->FindTransform(n); });
    read_list("path", skin->path, [&](std::string_view n) { return data_->FindPath(n); });
  }
  if (attachments) {
    const Where wa = lists ? Where(w, "attachments") : Where();
    const Where& where = lists ? wa : w;
    Obj(*attachments, where);
    for (const auto& sm : attachments->GetObject()) {
      const std::string_view slot_name(sm.name.GetString(), sm.name.GetStringLength());
      const Where wsl(where, slot_name);
      const int slot = SlotIndex(slot_name, wsl);
      Obj(sm.value, wsl);
      for (const auto& am : sm.value.GetObject()) {
        const std::string att_name(am.name.GetString(), am.name.GetStringLength());
        const Where wat(wsl, std::string_view(am.name.GetString(), am.name.GetStringLength()));
        if (++attachment_count_ > limits_.max_attachments) Fail(wat, "too many attachments");
        skin->Set(slot, ReadAttachment(Obj(am.value, wat), att_name, slot, name, wat));
      }
    }
  }
  data_->skins.push_back(std::move(skin));
}

Sequence JsonReader::ReadSequence(const Value& v, const Where& w) const {
  Sequence s;
  s.count = Int(v, "count", 0, w, 0, 1 << 16);
  s.start = Int(v, "start", 1, w, 0, 1 << 24);
  s.digits = Int(v, "digits", 0, w, 0, 9);
  s.setup_index = Int(v, "setup", 0, w, 0, 1 << 16);
  return s;
}

const AtlasRegion* JsonReader::FindRegion(const std::string& path, bool has_sequence, const Sequence& seq,
                                          const Where& w) const {
  if (!atlas_) return nullptr;
  std::string key = path;
  if (has_sequence) {
    std::string number = std::to_string(seq.start + seq.setup_index);
    if (number.size() < static_cast<size_t>(seq.digits)) number.insert(0, static_cast<size_t>(seq.digits) - number.size(), '0');
    key += number;
  }
  const AtlasRegion* region = atlas_->FindRegion(key);
  if (!region) Fail(w, "region \"" + key + "\" not found in the atlas \"" + atlas_->file() + "\"");
  return region;
}

std::shared_ptr<VertexData> JsonReader::ReadVertices(const Value& obj, size_t world_length, const Where& w) {
  const Value* v = Get(obj, "vertices");
  const Where wv(w, "vertices");
  if (!v) Fail(wv, "missing");
  Arr(*v, wv);
  auto data = std::make_shared<VertexData>();
  data->world_vertices_length = static_cast<int>(world_length);
  const size_t n = v->Size();
  if (n == world_length) {
    data->vertices.resize(n);
    for (size_t i = 0; i < n; ++i) data->vertices[i] = NumAt(*v, i, wv);
    return data;
  }
  // Weighted: per vertex the bone count, then bone index, x, y and weight for each bone.
  const size_t bone_count = data_->bones.size();
  size_t i = 0;
  for (size_t vertex = 0; vertex < world_length / 2; ++vertex) {
    if (i >= n) Fail(wv, "ends after " + std::to_string(vertex) + " of " + std::to_string(world_length / 2) + " vertices");
    const float count_f = NumAt(*v, i, wv);
    if (count_f < 1 || count_f > static_cast<float>(bone_count) || count_f != std::floor(count_f))
      Fail(Where(wv, i), "bone count " + std::to_string(count_f) + " is out of range (or the vertex count does not match the texture coordinates)");
    const size_t count = static_cast<size_t>(count_f);
    ++i;
    if (i + count * 4 > n) Fail(wv, "ends inside vertex " + std::to_string(vertex));
    data->bones.push_back(static_cast<int>(count));
    for (size_t k = 0; k < count; ++k, i += 4) {
      const float bone = NumAt(*v, i, wv);
      if (bone < 0 || bone >= static_cast<float>(bone_count) || bone != std::floor(bone))
        Fail(Where(wv, i), "bone index " + std::to_string(bone) + " is out of range");
      data->bones.push_back(static_cast<int>(bone));
      data->vertices.push_back(NumAt(*v, i + 1, wv));
      data->vertices.push_back(NumAt(*v, i + 2, wv));
      data->vertices.push_back(NumAt(*v, i + 3, wv));
    }
  }
  if (i != n)
    Fail(wv, "has " + std::to_string(n - i) + " values beyond its " + std::to_string(world_length / 2) + " vertices");
  return data;
}

std::unique_ptr<Attachment> JsonReader::ReadAttachment(const Value& v, const std::string& name, int slot,
                                                       const std::string& skin, const Where& w) {
  const std::string_view type = Str(v, "type", "region", w);
  if (type == "region") {
    auto a = std::make_unique<RegionAttachment>(name);
    a->path = std::string(Str(v, "path", name, w));
    a->x = Num(v, "x", 0, w);
    a->y = Num(v, "y", 0, w);
    a->scale_x = Num(v, "scaleX", 1, w);
    a->scale_y = Num(v, "scaleY", 1, w);
    a->rotation = Num(v, "rotation", 0, w);
    a->width = Num(v, "width", 32, w);
    a->height = Num(v, "height", 32, w);
    a->color = ColorOf(v, "color", a->color, w);
    if (const Value* s = Get(v, "sequence")) {
      a->has_sequence = true;
      a->sequence = ReadSequence(Obj(*s, Where(w, "sequence")), Where(w, "sequence"));
    }
    a->region = FindRegion(a->path, a->has_sequence, a->sequence, w);
    a->UpdateRegion(atlas_.get());
    return a;
  }
  if (type == "mesh" || type == "linkedmesh" || type == "skinnedmesh" || type == "weightedmesh") {
    auto a = std::make_unique<MeshAttachment>(name);
    a->id = next_attachment_id_++;
    a->path = std::string(Str(v, "path", name, w));
    a->color = ColorOf(v, "color", a->color, w);
    a->width = Num(v, "width", 0, w);
    a->height = Num(v, "height", 0, w);
    if (const Value* s = Get(v, "sequence")) {
      a->has_sequence = true;
      a->sequence = ReadSequence(Obj(*s, Where(w, "sequence")), Where(w, "sequence"));
    }
    a->region = FindRegion(a->path, a->has_sequence, a->sequence, w);
    if (type == "linkedmesh") {
      const bool timelines = Has(v, "timelines") ? Bool(v, "timelines", true, w) : Bool(v, "deform", true, w);
      links_.push_back({a.get(), slot, std::string(Str(v, "skin", "", w)), std::string(Required(v, "parent", w)),
                        timelines, w.Pointer()});
      return a;
    }
    auto shape = std::make_shared<MeshShape>();
    const Where wu(w, "uvs");
    const Value* uvs = Get(v, "uvs");
    if (!uvs) Fail(wu, "missing");
    Arr(*uvs, wu);
    if (uvs->Size() % 2) Fail(wu, "needs an even count of values");
    const size_t vertex_count = uvs->Size() / 2;
    if (vertex_count > limits_.max_mesh_vertices) Fail(wu, "too many vertices (" + std::to_string(vertex_count) + ")");
    shape->region_uvs.resize(uvs->Size());
    for (size_t i = 0; i < uvs->Size(); ++i) shape->region_uvs[i] = NumAt(*uvs, i, wu);
    const Where wt(w, "triangles");
    const Value* tris = Get(v, "triangles");
    if (!tris) Fail(wt, "missing");
    Arr(*tris, wt);
    if (tris->Size() % 3) Fail(wt, "needs a multiple of 3 indices, has " + std::to_string(tris->Size()));
    if (tris->Size() > limits_.max_triangle_indices) Fail(wt, "too many triangles");
    shape->triangles.resize(tris->Size());
    for (rapidjson::SizeType i = 0; i < tris->Size(); ++i) {
      const Value& t = (*tris)[i];
      if (!t.IsInt() || t.GetInt() < 0 || static_cast<size_t>(t.GetInt()) >= vertex_count)
        Fail(Where(wt, i), "index out of range (the mesh has " + std::to_string(vertex_count) + " vertices)");
      shape->triangles[i] = t.GetInt();
    }
    shape->hull_length = Int(v, "hull", 0, w, 0, static_cast<int>(vertex_count));
    if (const Value* edges = Get(v, "edges")) {
      const Where we(w, "edges");
      Arr(*edges, we);
      for (rapidjson::SizeType i = 0; i < edges->Size(); ++i) {
        const Value& e = (*edges)[i];
        if (!e.IsInt() || e.GetInt() < 0 || static_cast<size_t>(e.GetInt()) >= vertex_count * 2)
          Fail(Where(we, i), "edge index out of range");
        shape->edges.push_back(e.GetInt());
      }
    }
    a->vertex_data = ReadVertices(v, vertex_count * 2, w);
    a->shape = std::move(shape);
    a->UpdateRegion(atlas_.get());
    return a;
  }
  auto vertex_count = [&](const char* key) -> size_t {
    const int n = Int(v, key, -1, w, 0, static_cast<int>(limits_.max_mesh_vertices));
    if (n < 0) Fail(Where(w, key), "missing");
    return static_cast<size_t>(n);
  };
  if (type == "boundingbox") {
    auto a = std::make_unique<BoundingBoxAttachment>(name);
    a->id = next_attachment_id_++;
    a->vertex_data = ReadVertices(v, vertex_count("vertexCount") * 2, w);
    a->color = ColorOf(v, "color", a->color, w);
    return a;
  }
  if (type == "clipping") {
    auto a = std::make_unique<ClippingAttachment>(name);
    a->id = next_attachment_id_++;
    if (Has(v, "end")) a->end_slot = SlotIndex(Str(v, "end", "", w), Where(w, "end"));
    a->vertex_data = ReadVertices(v, vertex_count("vertexCount") * 2, w);
    a->color = ColorOf(v, "color", a->color, w);
    return a;
  }
  if (type == "path") {
    auto a = std::make_unique<PathAttachment>(name);
    a->id = next_attachment_id_++;
    a->closed = Bool(v, "closed", false, w);
    a->constant_speed = Bool(v, "constantSpeed", true, w);
    const size_t count = vertex_count("vertexCount");
    a->vertex_data = ReadVertices(v, count * 2, w);
    if (const Value* lengths = Get(v, "lengths")) {
      const Where wl(w, "lengths");
      Arr(*lengths, wl);
      if (lengths->Size() != count / 3)
        Fail(wl, "needs " + std::to_string(count / 3) + " lengths, has " + std::to_string(lengths->Size()));
      for (size_t i = 0; i < lengths->Size(); ++i) a->lengths.push_back(NumAt(*lengths, i, wl));
    }
    a->color = ColorOf(v, "color", a->color, w);
    return a;
  }
  if (type == "point") {
    auto a = std::make_unique<PointAttachment>(name);
    a->x = Num(v, "x", 0, w);
    a->y = Num(v, "y", 0, w);
    a->rotation = Num(v, "rotation", 0, w);
    a->color = ColorOf(v, "color", a->color, w);
    return a;
  }
  (void)skin;
  Fail(Where(w, "type"), "unknown attachment type \"" + std::string(type) + "\"");
}

void JsonReader::LinkMeshes() {
  std::vector<bool> done(links_.size(), false);
  size_t remaining = links_.size();
  while (remaining) {
    size_t progress = 0;
    for (size_t i = 0; i < links_.size(); ++i) {
      if (done[i]) continue;
      const PendingLink& link = links_[i];
      const Skin* skin = link.skin.empty() ? data_->FindSkin("default") : data_->FindSkin(link.skin);
      if (!skin)
        throw SpineError(file_, link.where + "/skin", "skin \"" + (link.skin.empty() ? "default" : link.skin) + "\" not found");
      const Attachment* parent = skin->Get(link.slot, link.parent);
      if (!parent || parent->type() != AttachmentType::Mesh)
        throw SpineError(file_, link.where + "/parent", "parent mesh \"" + link.parent + "\" not found");
      const auto* pm = static_cast<const MeshAttachment*>(parent);
      if (!pm->shape) continue;  // itself a linked mesh not yet linked
      MeshAttachment* mesh = link.mesh;
      mesh->parent_mesh = pm;
      mesh->vertex_data = pm->vertex_data;
      mesh->shape = pm->shape;
      mesh->timeline_attachment = link.timelines ? pm->timeline_attachment : mesh;
      mesh->UpdateRegion(atlas_.get());
      done[i] = true;
      --remaining;
      ++progress;
    }
    if (!progress) {
      for (size_t i = 0; i < links_.size(); ++i)
        if (!done[i]) throw SpineError(file_, links_[i].where + "/parent", "linked meshes name each other as parents");
    }
  }
}

void JsonReader::ReadEvents(const Value& v, const Where& w) {
  Obj(v, w);
  if (v.MemberCount() > limits_.max_events) Fail(w, "too many events");
  for (const auto& m : v.GetObject()) {
    const Where we(w, std::string_view(m.name.GetString(), m.name.GetStringLength()));
    const Value& e = Obj(m.value, we);
    EventData ed;
    ed.name = std::string(m.name.GetString(), m.name.GetStringLength());
    ed.int_value = Int(e, "int", 0, we);
    ed.float_value = Num(e, "float", 0, we);
    ed.string_value = std::string(Str(e, "string", "", we));
    ed.audio_path = std::string(Str(e, "audio", "", we));
    if (!ed.audio_path.empty()) {
      ed.volume = Num(e, "volume", 1, we);
      ed.balance = Num(e, "balance", 0, we);
    }
    data_->events.push_back(std::move(ed));
  }
}

// ------------------------------------------------ animations

void JsonReader::ReadCurve(CurveTimeline& t, const Value& key, size_t frame, const Where& w) {
  const Value* c = Get(key, "curve");
  if (!c) return;
  const int stride = t.stride();
  const float t1 = t.frame_time(frame), t2 = t.frame_time(frame + 1);
  auto normalised = [&](float cx1, float cy1, float cx2, float cy2) {
    for (int k = 0; k < stride; ++k) {
      const float v1 = t.value(frame, k), v2 = t.value(frame + 1, k);
      t.SetBezier(frame, k, t1 + cx1 * (t2 - t1), v1 + cy1 * (v2 - v1), t1 + cx2 * (t2 - t1), v1 + cy2 * (v2 - v1));
    }
  };
  const Where wc(w, "curve");
  if (c->IsString()) {
    const std::string_view s(c->GetString(), c->GetStringLength());
    if (s == "stepped") t.SetStepped(frame);
    else if (s != "linear") Fail(wc, "unknown curve \"" + std::string(s) + "\"");
  } else if (c->IsNumber()) {
    normalised(Num(key, "curve", 0, w), Num(key, "c2", 0, w), Num(key, "c3", 1, w), Num(key, "c4", 1, w));
  } else if (c->IsArray()) {
    if (!v4_) {
      if (c->Size() != 4) Fail(wc, "needs 4 numbers");
      normalised(NumAt(*c, 0, wc), NumAt(*c, 1, wc), NumAt(*c, 2, wc), NumAt(*c, 3, wc));
    } else {
      if (c->Size() != static_cast<size_t>(stride) * 4)
        Fail(wc, "needs " + std::to_string(stride * 4) + " numbers, has " + std::to_string(c->Size()));
      for (int k = 0; k < stride; ++k) {
        const size_t b = static_cast<size_t>(k) * 4;
        t.SetBezier(frame, k, NumAt(*c, b, wc), NumAt(*c, b + 1, wc), NumAt(*c, b + 2, wc), NumAt(*c, b + 3, wc));
      }
    }
  } else {
    Fail(wc, "must be \"stepped\", a number or an array");
  }
}

template <class Fn>
void JsonReader::ReadCurveKeys(CurveTimeline& t, const Value& keys, const Where& w, Fn values) {
  float values_buf[8];
  EachKey(keys, w, [&](const Value& key, const Where& wk, float time) {
    values(key, wk, values_buf);
    t.AddFrame(time, values_buf);
  });
  for (rapidjson::SizeType i = 0; i + 1 < keys.Size(); ++i) ReadCurve(t, keys[i], i, Where(w, i));
}

void JsonReader::ReadAnimation(std::string name, const Value& v, const Where& w) {
  Obj(v, w);
  std::vector<std::unique_ptr<Timeline>> timelines;
  auto members = [&](const Value& obj, const Where& wo, auto fn) {
    Obj(obj, wo);
    for (const auto& m : obj.GetObject()) {
      const std::string_view key(m.name.GetString(), m.name.GetStringLength());
      fn(key, m.value, Where(wo, key));
    }
  };
  auto value_or = [&](const Value& key, const char* a, const char* b, float def, const Where& wk) {
    return Has(key, a) ? Num(key, a, def, wk) : Num(key, b, def, wk);
  };

  if (const Value* bones = Get(v, "bones")) {
    members(*bones, Where(w, "bones"), [&](std::string_view bone_name, const Value& tls, const Where& wb) {
      const int bone = BoneIndex(bone_name, wb, "bone");
      members(tls, wb, [&](std::string_view tl, const Value& keys, const Where& wt) {
        if (tl == "inherit") {
          auto t = std::make_unique<InheritTimeline>(bone);
          EachKey(keys, wt, [&](const Value& key, const Where& wk, float time) {
            const Inherit in = Choice(key, "inherit", "normal", kInherit, "inheritance", wk);
            t->AddFrame(time, static_cast<uint8_t>(in));
          });
          timelines.push_back(std::move(t));
          return;
        }
        static const std::pair<const char*, BoneTimeline::Which> kNames[] = {
            {"rotate", BoneTimeline::Rotate}, {"translate", BoneTimeline::Translate},
            {"translatex", BoneTimeline::TranslateX}, {"translatey", BoneTimeline::TranslateY},
            {"scale", BoneTimeline::Scale}, {"scalex", BoneTimeline::ScaleX}, {"scaley", BoneTimeline::ScaleY},
            {"shear", BoneTimeline::Shear}, {"shearx", BoneTimeline::ShearX}, {"sheary", BoneTimeline::ShearY}};
        const auto* found = std::find_if(std::begin(kNames), std::end(kNames), [&](auto& p) { return tl == p.first; });
        if (found == std::end(kNames)) Fail(wt, "unknown bone timeline \"" + std::string(tl) + "\"");
        const BoneTimeline::Which which = found->second;
        auto t = std::make_unique<BoneTimeline>(which, bone);
        const bool scale = which == BoneTimeline::Scale || which == BoneTimeline::ScaleX || which == BoneTimeline::ScaleY;
        const float def = scale ? 1.f : 0.f;
        ReadCurveKeys(*t, keys, wt, [&](const Value& key, const Where& wk, float* out) {
          if (t->stride() == 2) {
            out[0] = Num(key, "x", def, wk);
            out[1] = Num(key, "y", def, wk);
          } else {
            out[0] = which == BoneTimeline::Rotate ? value_or(key, "value", "angle", 0, wk) : Num(key, "value", def, wk);
          }
        });
        timelines.push_back(std::move(t));
      });
    });
  }

  if (const Value* slots = Get(v, "slots")) {
    members(*slots, Where(w, "slots"), [&](std::string_view slot_name, const Value& tls, const Where& ws) {
      const int slot = SlotIndex(slot_name, ws);
      members(tls, ws, [&](std::string_view tl, const Value& keys, const Where& wt) {
        if (tl == "attachment") {
          auto t = std::make_unique<AttachmentTimeline>(slot);
          EachKey(keys, wt, [&](const Value& key, const Where& wk, float time) {
            const Value* n = Get(key, "name");
            if (n && !n->IsString()) Fail(Where(wk, "name"), "must be a string");
            t->AddFrame(time, n ? std::string(n->GetString(), n->GetStringLength()) : std::string(), n == nullptr);
          });
          timelines.push_back(std::move(t));
          return;
        }
        ColorTimeline::Which which;
        if (tl == "color" || tl == "rgba") which = ColorTimeline::Rgba;
        else if (tl == "rgb") which = ColorTimeline::Rgb;
        else if (tl == "alpha") which = ColorTimeline::Alpha;
        else if (tl == "twoColor" || tl == "rgba2") which = ColorTimeline::Rgba2;
        else if (tl == "rgb2") which = ColorTimeline::Rgb2;
        else Fail(wt, "unknown slot timeline \"" + std::string(tl) + "\"");
        auto t = std::make_unique<ColorTimeline>(which, slot);
        ReadCurveKeys(*t, keys, wt, [&](const Value& key, const Where& wk, float* out) {
          Color light, dark{0, 0, 0, 1};
          switch (which) {
            case ColorTimeline::Rgba:
              light = ColorOf(key, "color", light, wk);
              out[0] = light.r, out[1] = light.g, out[2] = light.b, out[3] = light.a;
              break;
            case ColorTimeline::Rgb:
              light = ColorOf(key, "color", light, wk, false);
              out[0] = light.r, out[1] = light.g, out[2] = light.b;
              break;
            case ColorTimeline::Alpha:
              out[0] = Num(key, "value", 1, wk);
              break;
            case ColorTimeline::Rgba2:
              light = ColorOf(key, "light", light, wk);
              dark = ColorOf(key, "dark", dark, wk, false);
              out[0] = light.r, out[1] = light.g, out[2] = light.b, out[3] = light.a;
              out[4] = dark.r, out[5] = dark.g, out[6] = dark.b;
              break;
            case ColorTimeline::Rgb2:
              light = ColorOf(key, "light", light, wk, false);
              dark = ColorOf(key, "dark", dark, wk, false);
              out[0] = light.r, out[1] = light.g, out[2] = light.b;
              out[3] = dark.r, out[4] = dark.g, out[5] = dark.b;
              break;
          }
        });
        timelines.push_back(std::move(t));
      });
    });
  }

  if (const Value* ik = Get(v, "ik")) {
    members(*ik, Where(w, "ik"), [&](std::string_view cname, const Value& keys, const Where& wc) {
      const int index = data_->FindIk(cname);
      if (index < 0) Fail(wc, "IK constraint \"" + std::string(cname) + "\" not found");
      auto t = std::make_unique<IkTimeline>(index);
      EachKey(keys, wc, [&](const Value& key, const Where& wk, float time) {
        t->AddFrame(time, Num(key, "mix", 1, wk), Num(key, "softness", 0, wk), Bool(key, "bendPositive", true, wk) ? 1 : -1,
                    Bool(key, "compress", false, wk), Bool(key, "stretch", false, wk));
      });
      for (rapidjson::SizeType i = 0; i + 1 < keys.Size(); ++i) ReadCurve(*t, keys[i], i, Where(wc, i));
      timelines.push_back(std::move(t));
    });
  }

  if (const Value* tc = Get(v, "transform")) {
    members(*tc, Where(w, "transform"), [&](std::string_view cname, const Value& keys, const Where& wc) {
      const int index = data_->FindTransform(cname);
      if (index < 0) Fail(wc, "transform constraint \"" + std::string(cname) + "\" not found");
      auto t = std::make_unique<TransformTimeline>(index);
      ReadCurveKeys(*t, keys, wc, [&](const Value& key, const Where& wk, float* out) { ReadTransformMixes(key, wk, out); });
      timelines.push_back(std::move(t));
    });
  }

  for (const char* path_key : {"path", "paths"}) {
    const Value* paths = Get(v, path_key);
    if (!paths) continue;
    members(*paths, Where(w, path_key), [&](std::string_view cname, const Value& tls, const Where& wc) {
      const int index = data_->FindPath(cname);
      if (index < 0) Fail(wc, "path constraint \"" + std::string(cname) + "\" not found");
      members(tls, wc, [&](std::string_view tl, const Value& keys, const Where& wt) {
        PathTimeline::Which which;
        if (tl == "position") which = PathTimeline::Position;
        else if (tl == "spacing") which = PathTimeline::Spacing;
        else if (tl == "mix") which = PathTimeline::Mix;
        else Fail(wt, "unknown path timeline \"" + std::string(tl) + "\"");
        auto t = std::make_unique<PathTimeline>(which, index);
        ReadCurveKeys(*t, keys, wt, [&](const Value& key, const Where& wk, float* out) {
          if (which == PathTimeline::Position) {
            out[0] = value_or(key, "value", "position", 0, wk);
          } else if (which == PathTimeline::Spacing) {
            out[0] = value_or(key, "value", "spacing", 0, wk);
          } else {
            ReadPathMixes(key, wk, out);
          }
        });
        timelines.push_back(std::move(t));
      });
    });
  }

  // Deform keys: older exports under "deform", newer under "attachments" with a "deform" entry.
  auto read_deform = [&](const Value& keys, const Where& wd, const Skin& skin, int slot, std::string_view att_name) {
    const Attachment* a = skin.Get(slot, att_name);
    if (!a) Fail(wd, "attachment \"" + std::string(att_name) + "\" not found in skin \"" + skin.name() + "\"");
    if (a->type() == AttachmentType::Region || a->type() == AttachmentType::Point)
      Fail(wd, "attachment \"" + std::string(att_name) + "\" has no vertices to deform");
    const auto* va = static_cast<const VertexAttachment*>(a);
    if (!va->vertex_data) Fail(wd, "attachment \"" + std::string(att_name) + "\" has no vertices to deform");
    const VertexData& vd = *va->vertex_data;
    const size_t length = vd.weighted() ? vd.vertices.size() / 3 * 2 : vd.vertices.size();
    auto t = std::make_unique<DeformTimeline>(slot, va, length);
    Arr(keys, wd);
    total_frames_ += keys.Size() * length / 16;
    if (total_frames_ > limits_.max_total_frames) Fail(wd, "too many deform keys in all");
    EachKey(keys, wd, [&](const Value& key, const Where& wk, float time) {
      std::vector<float> frame(length, 0.f);
      if (const Value* verts = Get(key, "vertices")) {
        const Where wv(wk, "vertices");
        Arr(*verts, wv);
        const int offset = Int(key, "offset", 0, wk, 0, static_cast<int>(length));
        if (static_cast<size_t>(offset) + verts->Size() > length)
          Fail(wv, "offset " + std::to_string(offset) + " and " + std::to_string(verts->Size()) +
                       " values run past the attachment's " + std::to_string(length) + " values");
        for (size_t k = 0; k < verts->Size(); ++k) frame[static_cast<size_t>(offset) + k] = NumAt(*verts, k, wv);
      }
      if (!vd.weighted())
        for (size_t k = 0; k < length; ++k) frame[k] += vd.vertices[k];
      t->AddFrame(time, std::move(frame));
    });
    for (rapidjson::SizeType i = 0; i + 1 < keys.Size(); ++i) ReadCurve(*t, keys[i], i, Where(wd, i));
    timelines.push_back(std::move(t));
  };
  for (const char* deform_key : {"deform", "attachments"}) {
    const Value* deform = Get(v, deform_key);
    if (!deform) continue;
    const bool nested = std::string_view(deform_key) == "attachments";
    members(*deform, Where(w, deform_key), [&](std::string_view skin_name, const Value& slots, const Where& wsk) {
      const Skin* skin = data_->FindSkin(skin_name);
      if (!skin) Fail(wsk, "skin \"" + std::string(skin_name) + "\" not found");
      members(slots, wsk, [&](std::string_view slot_name, const Value& atts, const Where& wsl) {
        const int slot = SlotIndex(slot_name, wsl);
        members(atts, wsl, [&](std::string_view att_name, const Value& keys, const Where& wa) {
          if (!nested) {
            read_deform(keys, wa, *skin, slot, att_name);
            return;
          }
          members(keys, wa, [&](std::string_view tl, const Value& tkeys, const Where& wt) {
            if (tl == "deform") read_deform(tkeys, wt, *skin, slot, att_name);
            else if (tl != "sequence") Fail(wt, "unknown attachment timeline \"" + std::string(tl) + "\"");
            // Sequence keys are read past: sequences show their setup frame.
          });
        });
      });
    });
  }

  for (const char* order_key : {"drawOrder", "draworder"}) {
    const Value* keys = Get(v, order_key);
    if (!keys) continue;
    const Where wd(w, order_key);
    Arr(*keys, wd);
    const size_t n = data_->slots.size();
    total_frames_ += keys->Size() * n / 16;
    if (total_frames_ > limits_.max_total_frames) Fail(wd, "too many draw order keys in all");
    auto t = std::make_unique<DrawOrderTimeline>(n);
    EachKey(*keys, wd, [&](const Value& key, const Where& wk, float time) {
      std::vector<int> order;
      if (const Value* offsets = Get(key, "offsets")) {
        const Where wo(wk, "offsets");
        Arr(*offsets, wo);
        if (offsets->Size() > n) Fail(wo, "more offsets than slots");
        order.assign(n, -1);
        std::vector<int> unchanged(n - offsets->Size());
        size_t original = 0, u = 0;
        for (rapidjson::SizeType k = 0; k < offsets->Size(); ++k) {
          const Where we(wo, k);
          const Value& e = Obj((*offsets)[k], we);
          const size_t slot = static_cast<size_t>(SlotIndex(Required(e, "slot", we), Where(we, "slot")));
          if (slot < original) Fail(Where(we, "slot"), "offsets must list slots in slot order, once each");
          while (original != slot) unchanged[u++] = static_cast<int>(original++);
          const long pos = static_cast<long>(original) + Int(e, "offset", 0, we, -static_cast<int>(n), static_cast<int>(n));
          if (pos < 0 || static_cast<size_t>(pos) >= n || order[static_cast<size_t>(pos)] != -1)
            Fail(Where(we, "offset"), "moves the slot outside the draw order or onto another moved slot");
          order[static_cast<size_t>(pos)] = static_cast<int>(original++);
        }
        while (original < n) unchanged[u++] = static_cast<int>(original++);
        for (size_t k = n; k-- > 0;)
          if (order[k] == -1) order[k] = unchanged[--u];
      }
      t->AddFrame(time, std::move(order));
    });
    timelines.push_back(std::move(t));
  }

  if (const Value* keys = Get(v, "events")) {
    const Where we(w, "events");
    auto t = std::make_unique<EventTimeline>();
    EachKey(*keys, we, [&](const Value& key, const Where& wk, float time) {
      const std::string_view ename = Required(key, "name", wk);
      const EventData* ed = data_->FindEvent(ename);
      if (!ed) Fail(Where(wk, "name"), "event \"" + std::string(ename) + "\" not found");
      Event e;
      e.data = ed;
      e.time = time;
      e.int_value = Int(key, "int", ed->int_value, wk);
      e.float_value = Num(key, "float", ed->float_value, wk);
      e.string_value = std::string(Str(key, "string", ed->string_value, wk));
      e.volume = Num(key, "volume", ed->volume, wk);
      e.balance = Num(key, "balance", ed->balance, wk);
      t->AddFrame(std::move(e));
    });
    timelines.push_back(std::move(t));
  }

  float duration = 0;
  for (const auto& t : timelines) duration = std::max(duration, t->duration());
  data_->animations.push_back(std::make_unique<Animation>(std::move(name), std::move(timelines), duration));
}

}  // namespace

bool SkeletonJson::SupportedVersion(std::string_view version, int* major_out, int* minor_out) {
  int major = 0, minor = 0;
  const char* p = version.data();
  const char* end = version.data() + version.size();
  auto r1 = std::from_chars(p, end, major);
  if (r1.ec != std::errc() || r1.ptr == end || *r1.ptr != '.') return false;
  auto r2 = std::from_chars(r1.ptr + 1, end, minor);
  if (r2.ec != std::errc()) return false;
  if (r2.ptr != end && *r2.ptr != '.' && *r2.ptr != '-') return false;
  if (major_out) *major_out = major;
  if (minor_out) *minor_out = minor;
  return (major == 3 && minor == 8) || (major == 4 && minor >= 0 && minor <= 2);
}

std::shared_ptr<SkeletonData> SkeletonJson::Parse(std::string_view json, std::string file,
                                                  std::shared_ptr<const Atlas> atlas, const Limits& limits) {
  JsonReader reader(std::move(file), std::move(atlas), limits);
  return reader.Read(json);
}

std::shared_ptr<SkeletonData> SkeletonJson::Load(const std::string& path, std::shared_ptr<const Atlas> atlas,
                                                 const Limits& limits) {
  return Parse(ReadWholeFile(path, limits.max_file_bytes, "skeleton data"), path, std::move(atlas), limits);
}

}  // namespace quen::spine
