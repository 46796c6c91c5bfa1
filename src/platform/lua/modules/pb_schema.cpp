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
// into libprotobuf.
bool Schema::AddGeneratedDependency(gpb::DescriptorPool& pool, const std::string& name, std::string* error) {
  if (pool.FindFileByName(name)) return true;
  const gpb::FileDescriptor* builtin = gpb::DescriptorPool::generated_pool()->FindFileByName(name);
  if (!builtin) return true;  // BuildFile reports the missing import with its own words
  gpb::FileDescriptorProto proto;
  builtin->CopyTo(&proto);
  return BuildInto(pool, proto, error);
}

bool Schema::BuildInto(gpb::DescriptorPool& pool, const gpb::FileDescriptorProto& file, std::string* error) {
  for (const std::string& dep : file.dependency()) {
    if (!AddGeneratedDependency(pool, dep, error)) return false;
  }
  CollectErrors errors;
  const gpb::FileDescriptor* built = pool.BuildFileCollectingErrors(file, &errors);
  if (!built) {
    *error = errors.text.empty() ? "cannot build " + file.name() : errors.text;
    return false;
  }
  if (!files_.count(file.name())) {
    // Well-known dependencies pulled in above are recorded too, so a rebuild finds them.
    files_[file.name()] = file;
    order_.push_back(file.name());
  }
  Unforget(built);
  return true;
}

void Schema::Unforget(const gpb::FileDescriptor* file) {
  if (forgotten_.empty()) return;
  for (int i = 0; i < file->message_type_count(); ++i) forgotten_.erase(file->message_type(i)->full_name());
  for (int i = 0; i < file->enum_type_count(); ++i) forgotten_.erase(file->enum_type(i)->full_name());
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
LoadResult Schema::LoadFiles(std::vector<gpb::FileDescriptorProto> files) {
  LoadResult result;
  bool replaces = false;
  for (const auto& f : files) {
    auto it = files_.find(f.name());
    if (it != files_.end() && it->second.SerializeAsString() != f.SerializeAsString()) replaces = true;
  }
  if (!replaces) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (files_.count(files[i].name())) continue;
      if (!BuildInto(*pool_, files[i], &result.error)) {
        result.ok = false;
        result.offset = i;
        return result;
      }
    }
    return result;
  }

  // A file changes: build a fresh pool from every file, the new versions in place of the old,
  // and keep the old pool untouched unless all of it builds.
  auto saved_files = files_;
  auto saved_order = order_;
  std::vector<std::string> order = order_;
  for (auto& f : files) {
    if (!files_.count(f.name())) order.push_back(f.name());
    files_[f.name()] = f;
  }
  auto fresh = std::make_unique<gpb::DescriptorPool>();
  auto all = files_;
  files_.clear();
  order_.clear();
  for (const std::string& name : order) {
    if (!BuildInto(*fresh, all[name], &result.error)) {
      files_ = std::move(saved_files);
      order_ = std::move(saved_order);
      result.ok = false;
      result.offset = 0;
      for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].name() == name) result.offset = i;
      }
      return result;
    }
  }
  DropCaches();
  pool_ = std::move(fresh);
  return result;
}

const gpb::FileDescriptorProto* Schema::LoadedFile(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

void Schema::Forget(std::string_view name) {
  std::string full(StripDot(name));
  forgotten_.insert(full);
  message_by_name_.clear();
  last_message_ = nullptr;
  ++generation;
}

const MessageInfo* Schema::FindMessage(std::string_view name) {
  if (last_message_ && name == last_name_) return last_message_;
  auto it = message_by_name_.find(name);
  if (it != message_by_name_.end()) {
    last_name_.assign(name);
    last_message_ = it->second;
    return it->second;
  }
  std::string full(StripDot(name));
  if (forgotten_.count(full)) return nullptr;
  const gpb::Descriptor* d = pool_->FindMessageTypeByName(full);
  if (!d) return nullptr;
  const MessageInfo* info = &Message(d);
  message_by_name_.emplace(std::string(name), info);
  return info;
}

const EnumInfo* Schema::FindEnum(std::string_view name) {
  std::string full(StripDot(name));
  if (forgotten_.count(full)) return nullptr;
  const gpb::EnumDescriptor* d = pool_->FindEnumTypeByName(full);
  return d ? &Enum(d) : nullptr;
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
