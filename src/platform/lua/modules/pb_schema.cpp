#include "platform/lua/modules/pb_schema.h"

#include <algorithm>

#include "platform/lua/modules/pb_wire.h"

namespace quen::lua::pb {

namespace {

class CollectErrors : public gpb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const gpb::Message*,
                ErrorLocation, const std::string& message) override {
    if (!text.empty()) text += "; ";
    text += filename + ": " + (element_name.empty() ? "" : element_name + ": ") + message;
  }
  std::string text;
};

std::string_view StripDot(std::string_view name) {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return name;
}

int WireTypeOf(gpb::FieldDescriptor::Type type) {
  using FD = gpb::FieldDescriptor;
  switch (type) {
    case FD::TYPE_DOUBLE: case FD::TYPE_FIXED64: case FD::TYPE_SFIXED64: return kWireFixed64;
    case FD::TYPE_FLOAT: case FD::TYPE_FIXED32: case FD::TYPE_SFIXED32: return kWireFixed32;
    case FD::TYPE_STRING: case FD::TYPE_BYTES: case FD::TYPE_MESSAGE: return kWireLength;
    case FD::TYPE_GROUP: return kWireStartGroup;
    default: return kWireVarint;
  }
}

}  // namespace

bool SplitDescriptorSet(std::string_view set, std::vector<SetEntry>* entries, size_t* bad_offset) {
  WireReader in(set);
  while (!in.AtEnd()) {
    size_t start = in.Offset();
    uint64_t tag;
    if (!in.Varint(&tag)) {
      *bad_offset = start;
      return false;
    }
    if (tag == ((1u << 3) | kWireLength)) {
      std::string_view bytes;
      if (!in.Bytes(&bytes)) {
        *bad_offset = start;
        return false;
      }
      entries->push_back({start, bytes});
    } else if (!in.Skip(static_cast<uint32_t>(tag))) {
      *bad_offset = start;
      return false;
    }
  }
  return true;
}

const FieldInfo* MessageInfo::FindByName(std::string_view name) const {
  for (const FieldInfo& f : fields) {
    if (f.descriptor->name() == name) return &f;
  }
  return nullptr;
}

Schema::Schema() : pool_(std::make_unique<gpb::DescriptorPool>()) {}

int Schema::Intern(const std::string& s) {
  auto [it, added] = name_index_.try_emplace(s, static_cast<int>(names_.size()) + 1);
  if (added) names_.push_back(s);
  return it->second;
}

void Schema::DropCaches() {
  messages_.clear();
  enums_.clear();
  message_by_name_.clear();
  last_message_ = nullptr;
  ++generation;
}

// Files importing the well-known types need not ship them: they come from the copies compiled
// into libprotobuf, as files that only serve their importers.
bool Schema::AddGeneratedDependency(gpb::DescriptorPool& pool, const std::string& name, std::string* error) {
  if (pool.FindFileByName(name)) return true;
  const gpb::FileDescriptor* builtin = gpb::DescriptorPool::generated_pool()->FindFileByName(name);
  if (!builtin) return true;  // BuildFile reports the missing import with its own words
  gpb::FileDescriptorProto proto;
  builtin->CopyTo(&proto);
  return BuildInto(pool, proto, false, error);
}

bool Schema::BuildInto(gpb::DescriptorPool& pool, const gpb::FileDescriptorProto& file, bool registered,
                       std::string* error) {
  for (const std::string& dep : file.dependency()) {
    if (!AddGeneratedDependency(pool, dep, error)) return false;
  }
  CollectErrors errors;
  const gpb::FileDescriptor* built = pool.BuildFileCollectingErrors(file, &errors);
  if (!built) {
    *error = errors.text.empty() ? "cannot build " + file.name() : errors.text;
    return false;
  }
  auto [it, added] = files_.try_emplace(file.name(), File{file, registered});
  if (added) order_.push_back(file.name());
  else if (registered) it->second.registered = true;
  return true;
}

LoadResult Schema::Load(std::string_view serialized_set) {
  std::vector<SetEntry> entries;
  LoadResult result;
  if (!SplitDescriptorSet(serialized_set, &entries, &result.offset)) {
    result.ok = false;
    result.error = "malformed FileDescriptorSet at offset " + std::to_string(result.offset);
    return result;
  }
  std::vector<gpb::FileDescriptorProto> files(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!files[i].ParseFromArray(entries[i].bytes.data(), static_cast<int>(entries[i].bytes.size()))) {
      result.ok = false;
      result.offset = entries[i].offset;
      result.error = "malformed FileDescriptorProto at offset " + std::to_string(entries[i].offset);
      return result;
    }
  }
  result = LoadFiles(std::move(files));
  if (!result.ok) {
    result.offset = result.offset < entries.size() ? entries[result.offset].offset : serialized_set.size();
  } else {
    result.offset = serialized_set.size();
  }
  return result;
}

// On failure `offset` holds the index of the file that failed (Load turns it into bytes).
LoadResult Schema::LoadFiles(std::vector<gpb::FileDescriptorProto> files, std::vector<bool> registered) {
  registered.resize(files.size(), true);
  LoadResult result;
  bool replaces = false;
  for (const auto& f : files) {
    auto it = files_.find(f.name());
    if (it != files_.end() && it->second.proto.SerializeAsString() != f.SerializeAsString()) replaces = true;
  }
  if (!replaces) {
    for (size_t i = 0; i < files.size(); ++i) {
      auto it = files_.find(files[i].name());
      if (it != files_.end()) {
        // Loaded before as an import only: its types can be named from now on.
        if (registered[i]) it->second.registered = true;
        continue;
      }
      if (!BuildInto(*pool_, files[i], registered[i], &result.error)) {
        result.ok = false;
        result.offset = i;
        return result;
      }
    }
    return result;
  }

  // A file changes: build a fresh pool from every file, the new versions in place of the old.
  std::map<std::string, File> all = files_;
  std::vector<std::string> order = order_;
  for (size_t i = 0; i < files.size(); ++i) {
    auto [it, added] = all.try_emplace(files[i].name());
    if (added) order.push_back(files[i].name());
    it->second.registered = added ? registered[i] : it->second.registered || registered[i];
    it->second.proto = files[i];
  }
  result = Rebuild(std::move(all), std::move(order), {});
  if (!result.ok) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (result.error.rfind(files[i].name(), 0) == 0) result.offset = i;
    }
  }
  return result;
}

// The old pool stays untouched unless all of the new one builds.
LoadResult Schema::Rebuild(std::map<std::string, File> files, std::vector<std::string> order, const std::string& blamed) {
  LoadResult result;
  auto saved_files = std::move(files_);
  auto saved_order = std::move(order_);
  files_.clear();
  order_.clear();
  auto fresh = std::make_unique<gpb::DescriptorPool>();
  for (const std::string& name : order) {
    const File& f = files[name];
    if (files_.count(name)) continue;  // pulled in already as a well-known dependency
    if (!BuildInto(*fresh, f.proto, f.registered, &result.error)) {
      files_ = std::move(saved_files);
      order_ = std::move(saved_order);
      result.ok = false;
      if (!blamed.empty()) result.error = blamed + ": " + result.error;
      return result;
    }
  }
  DropCaches();
  pool_ = std::move(fresh);
  return result;
}

const gpb::FileDescriptorProto* Schema::LoadedFile(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second.proto;
}

bool Schema::IsRegistered(const std::string& file) const {
  auto it = files_.find(file);
  return it != files_.end() && it->second.registered;
}

bool Schema::Visible(const gpb::FileDescriptor* file) const { return IsRegistered(file->name()); }

namespace {

// Takes types and fields out of resolved file protos (type names fully qualified, as CopyTo
// writes them), along with everything that would no longer build without them: fields of a
// removed type, map entries that lost a part (and so their map fields), empty oneofs, service
// methods.
class Pruner {
 public:
  Pruner(std::string type, std::string field) : field_owner_(field.empty() ? "" : type), field_(std::move(field)) {
    if (field_.empty()) removed_.push_back(std::move(type));
  }

  void Run(std::vector<gpb::FileDescriptorProto>& files) {
    do {
      changed_ = false;
      for (auto& f : files) File(f);
    } while (changed_);
  }

 private:
  bool Refers(const std::string& name) const {
    for (const std::string& r : removed_) {
      if (name.size() >= r.size() && name.compare(0, r.size(), r) == 0 && (name.size() == r.size() || name[r.size()] == '.')) {
        return true;
      }
    }
    return false;
  }

  void File(gpb::FileDescriptorProto& f) {
    std::string scope = f.package().empty() ? "" : "." + f.package();
    Messages(f.mutable_message_type(), scope);
    Enums(f.mutable_enum_type(), scope);
    Fields(f.mutable_extension(), "", nullptr);
    for (auto& service : *f.mutable_service()) {
      auto* methods = service.mutable_method();
      for (int i = 0; i < methods->size();) {
        const auto& m = methods->Get(i);
        if (Refers(m.input_type()) || Refers(m.output_type())) Drop(methods, i);
        else ++i;
      }
    }
  }

  template <class List>
  void Drop(List* list, int i) {
    list->DeleteSubrange(i, 1);
    changed_ = true;
  }

  void Enums(google::protobuf::RepeatedPtrField<gpb::EnumDescriptorProto>* list, const std::string& scope) {
    for (int i = 0; i < list->size();) {
      if (Refers(scope + "." + list->Get(i).name())) Drop(list, i);
      else ++i;
    }
  }

  void Messages(google::protobuf::RepeatedPtrField<gpb::DescriptorProto>* list, const std::string& scope) {
    for (int i = 0; i < list->size();) {
      gpb::DescriptorProto& m = *list->Mutable(i);
      std::string full = scope + "." + m.name();
      if (Refers(full)) {
        Drop(list, i);
        continue;
      }
      Messages(m.mutable_nested_type(), full);
      Enums(m.mutable_enum_type(), full);
      Fields(m.mutable_field(), full, &m);
      Fields(m.mutable_extension(), full, nullptr);
      if (m.options().map_entry() && m.field_size() != 2) {
        removed_.push_back(full);
        Drop(list, i);
        continue;
      }
      ++i;
    }
  }

  void Fields(google::protobuf::RepeatedPtrField<gpb::FieldDescriptorProto>* fields, const std::string& owner,
              gpb::DescriptorProto* message) {
    bool dropped = false;
    for (int i = 0; i < fields->size();) {
      const gpb::FieldDescriptorProto& f = fields->Get(i);
      bool named = message && owner == field_owner_ && f.name() == field_;
      if (named && message) {
        // A map field's entry type goes with it.
        for (const auto& nested : message->nested_type()) {
          if (nested.options().map_entry() && f.type_name() == owner + "." + nested.name()) removed_.push_back(f.type_name());
        }
      }
      if (named || Refers(f.type_name()) || (f.has_extendee() && Refers(f.extendee()))) {
        Drop(fields, i);
        dropped = true;
      } else {
        ++i;
      }
    }
    if (dropped && message) FixOneofs(message);
  }

  // Oneofs left without members are removed and the others renumbered.
  static void FixOneofs(gpb::DescriptorProto* m) {
    std::vector<int> members(static_cast<size_t>(m->oneof_decl_size()), 0);
    for (const auto& f : m->field()) {
      if (f.has_oneof_index() && f.oneof_index() < m->oneof_decl_size()) ++members[static_cast<size_t>(f.oneof_index())];
    }
    std::vector<int> renumbered(members.size(), -1);
    int next = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i]) renumbered[i] = next++;
    }
    for (auto& f : *m->mutable_field()) {
      if (f.has_oneof_index() && f.oneof_index() < m->oneof_decl_size()) f.set_oneof_index(renumbered[static_cast<size_t>(f.oneof_index())]);
    }
    for (int i = m->oneof_decl_size() - 1; i >= 0; --i) {
      if (!members[static_cast<size_t>(i)]) m->mutable_oneof_decl()->DeleteSubrange(i, 1);
    }
  }

  std::vector<std::string> removed_;
  std::string field_owner_;
  std::string field_;
  bool changed_ = false;
};

}  // namespace

LoadResult Schema::Clear(std::string_view type, std::string_view field) {
  std::string full(StripDot(type));
  const gpb::FileDescriptor* home = nullptr;
  if (const gpb::Descriptor* d = pool_->FindMessageTypeByName(full)) {
    if (!field.empty() && !d->FindFieldByName(std::string(field))) return {};
    home = d->file();
  } else if (const gpb::EnumDescriptor* e = field.empty() ? pool_->FindEnumTypeByName(full) : nullptr) {
    home = e->file();
  }
  if (!home || !Visible(home)) return {};

  std::vector<gpb::FileDescriptorProto> protos(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) pool_->FindFileByName(order_[i])->CopyTo(&protos[i]);
  Pruner("." + full, std::string(field)).Run(protos);
  std::map<std::string, File> files;
  for (size_t i = 0; i < order_.size(); ++i) files[order_[i]] = File{std::move(protos[i]), files_[order_[i]].registered};
  return Rebuild(std::move(files), order_, "pb.clear");
}

const MessageInfo* Schema::FindMessage(std::string_view name) {
  if (last_message_ && name == last_name_) return last_message_;
  auto it = message_by_name_.find(name);
  if (it != message_by_name_.end()) {
    last_name_.assign(name);
    last_message_ = it->second;
    return it->second;
  }
  const gpb::Descriptor* d = pool_->FindMessageTypeByName(std::string(StripDot(name)));
  if (!d || !Visible(d->file())) return nullptr;
  const MessageInfo* info = &Message(d);
  message_by_name_.emplace(std::string(name), info);
  return info;
}

const EnumInfo* Schema::FindEnum(std::string_view name) {
  const gpb::EnumDescriptor* d = pool_->FindEnumTypeByName(std::string(StripDot(name)));
  return d && Visible(d->file()) ? &Enum(d) : nullptr;
}

const EnumInfo& Schema::Enum(const gpb::EnumDescriptor* d) {
  auto& slot = enums_[d];
  if (slot) return *slot;
  slot = std::make_unique<EnumInfo>();
  EnumInfo& e = *slot;
  e.descriptor = d;
  e.closed = d->file()->syntax() != gpb::FileDescriptor::SYNTAX_PROTO3;
  e.name_ref = Intern("." + d->full_name());
  for (int i = 0; i < d->value_count(); ++i) {
    const gpb::EnumValueDescriptor* v = d->value(i);
    e.by_name.emplace(v->name(), v->number());
    e.name_ref_by_value.try_emplace(v->number(), Intern(v->name()));
  }
  if (d->value_count() > 0) {
    e.first_value = d->value(0)->number();
    e.first_name_ref = Intern(d->value(0)->name());
  }
  return e;
}

const MessageInfo& Schema::Message(const gpb::Descriptor* d) {
  auto& slot = messages_[d];
  if (slot) return *slot;
  slot = std::make_unique<MessageInfo>();
  MessageInfo& m = *slot;
  m.descriptor = d;
  m.full_name = d->full_name();
  m.proto3 = d->file()->syntax() == gpb::FileDescriptor::SYNTAX_PROTO3;
  m.map_entry = d->options().map_entry();
  m.name_ref = Intern("." + d->full_name());

  std::vector<const gpb::FieldDescriptor*> sorted;
  for (int i = 0; i < d->field_count(); ++i) sorted.push_back(d->field(i));
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->number() < b->number(); });

  using FD = gpb::FieldDescriptor;
  for (const FD* fd : sorted) {
    FieldInfo f;
    f.descriptor = fd;
    f.number = static_cast<uint32_t>(fd->number());
    f.type = fd->type();
    f.wire_type = WireTypeOf(f.type);
    f.repeated = fd->is_repeated();
    f.is_map = fd->is_map();
    f.packable = f.repeated && fd->cpp_type() != FD::CPPTYPE_STRING && fd->cpp_type() != FD::CPPTYPE_MESSAGE;
    f.packed = f.packable && fd->is_packed();
    f.implicit_presence = !f.repeated && !fd->has_presence();
    f.check_utf8 = f.type == FD::TYPE_STRING && m.proto3;
    f.wide = f.type == FD::TYPE_INT64 || f.type == FD::TYPE_UINT64;
    f.plain_integer = !f.repeated && (f.wide || f.type == FD::TYPE_INT32);
    if (fd->cpp_type() == FD::CPPTYPE_MESSAGE) f.message_type = fd->message_type();
    if (fd->cpp_type() == FD::CPPTYPE_ENUM) f.enum_info = &Enum(fd->enum_type());
    f.name_ref = Intern(fd->name());
    if (const gpb::OneofDescriptor* oneof = fd->real_containing_oneof()) {
      f.oneof_ref = Intern(oneof->name());
      f.oneof_index = oneof->index();
    }
    f.index = static_cast<int>(m.fields.size());
    bool scalar = !f.repeated && fd->cpp_type() != FD::CPPTYPE_MESSAGE && f.oneof_ref == 0;
    if (scalar && (m.proto3 ? f.implicit_presence : fd->has_default_value())) m.defaultable.push_back(f.index);
    if (f.repeated) m.lists.push_back(f.index);
    if (!f.repeated && f.message_type && f.oneof_ref == 0 && f.type != FD::TYPE_GROUP) m.messages.push_back(f.index);
    m.fields.push_back(f);
  }

  uint32_t max_number = m.fields.empty() ? 0 : m.fields.back().number;
  if (max_number <= 2 * m.fields.size() + 64) {
    m.dense.assign(max_number + 1, -1);
    for (size_t i = 0; i < m.fields.size(); ++i) m.dense[m.fields[i].number] = static_cast<int>(i);
  } else {
    for (size_t i = 0; i < m.fields.size(); ++i) m.sparse.emplace(m.fields[i].number, static_cast<int>(i));
  }
  m.oneof_members.resize(d->real_oneof_decl_count());
  for (size_t i = 0; i < m.fields.size(); ++i) {
    if (m.fields[i].oneof_index >= 0) m.oneof_members[m.fields[i].oneof_index].push_back(static_cast<int>(i));
  }
  return m;
}

}  // namespace quen::lua::pb
