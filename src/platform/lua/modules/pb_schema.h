// The type database behind the "pb" module: a libprotobuf descriptor pool built from loaded
// FileDescriptorProtos, and per-type tables that the codec walks instead of asking the pool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

namespace quen::lua::pb {

namespace gpb = google::protobuf;

struct MessageInfo;
struct EnumInfo;

// Everything the codec needs about one field, read once from its descriptor.
struct FieldInfo {
  const gpb::FieldDescriptor* descriptor = nullptr;
  uint32_t number = 0;
  gpb::FieldDescriptor::Type type = gpb::FieldDescriptor::TYPE_INT32;
  int wire_type = 0;           // the wire type of one value (2 for strings and messages)
  bool repeated = false;
  bool packed = false;          // written packed (accepted either way when reading)
  bool packable = false;        // a scalar numeric repeated field
  bool is_map = false;
  bool implicit_presence = false;  // proto3 singular scalar: default values are not written
  bool check_utf8 = false;      // proto3 string
  // A singular int32, int64 or uint64: a Lua integer goes on the wire as its own varint
  // (`wide`: any 64-bit value; otherwise one inside the int32 range).
  bool plain_integer = false;
  bool wide = false;
  const gpb::Descriptor* message_type = nullptr;  // message fields and map entries
  const EnumInfo* enum_info = nullptr;
  int name_ref = 0;             // index of the field name in the state's name table
  int oneof_ref = 0;            // index of the oneof name, 0 when not in a real oneof
  int oneof_index = -1;
  int index = 0;                // position in MessageInfo::fields
};

struct EnumInfo {
  const gpb::EnumDescriptor* descriptor = nullptr;
  std::unordered_map<std::string_view, int32_t> by_name;
  std::unordered_map<int32_t, int> name_ref_by_value;  // first declared name of each number
  bool closed = false;                                   // proto2: unknown numbers are refused
  int32_t first_value = 0;
  int first_name_ref = 0;
  int name_ref = 0;  // the enum's full name with a leading dot (hooks are keyed by it)
};

struct MessageInfo {
  const gpb::Descriptor* descriptor = nullptr;
  std::string full_name;   // without the leading dot
  bool proto3 = false;
  bool map_entry = false;
  int name_ref = 0;        // the type's full name with a leading dot, in the name table
  std::vector<FieldInfo> fields;  // in field-number order
  std::vector<int> dense;         // field number -> index into fields, -1 when absent
  std::unordered_map<uint32_t, int> sparse;  // used when numbers are too spread for `dense`
  std::vector<std::vector<int>> oneof_members;  // real oneofs: indexes into fields
  // Fields that get a default value when decoding with defaults: proto3 singular scalars
  // outside oneofs, and proto2 fields with a declared default.
  std::vector<int> defaultable;
  std::vector<int> lists;     // repeated fields and maps
  std::vector<int> messages;  // singular message fields outside oneofs

  const FieldInfo* Find(uint32_t number) const {
    if (number < dense.size()) {
      int i = dense[number];
      return i < 0 ? nullptr : &fields[i];
    }
    if (sparse.empty()) return nullptr;
    auto it = sparse.find(number);
    return it == sparse.end() ? nullptr : &fields[it->second];
  }
  const FieldInfo* FindByName(std::string_view name) const;
};

struct LoadResult {
  bool ok = true;
  size_t offset = 0;  // bytes of the input read before the failure (all of it on success)
  std::string error;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Schema {
 public:
  Schema();

  // Loads a serialized FileDescriptorSet; every file in it is registered. A file already loaded
  // under the same name with the same content is skipped; one with new content replaces the old
  // and the pool is rebuilt.
  LoadResult Load(std::string_view serialized_set);
  // Files in dependency order. `registered[i]` false: the file is there only for the files that
  // import it, and its own types cannot be named (pb.type, pb.encode, pb.types) until it is loaded
  // registered. Empty `registered`: all are.
  LoadResult LoadFiles(std::vector<gpb::FileDescriptorProto> files, std::vector<bool> registered = {});

  // The registered message or enum of that name, with or without the leading dot; null when unknown.
  const MessageInfo* FindMessage(std::string_view name);
  const EnumInfo* FindEnum(std::string_view name);
  const MessageInfo& Message(const gpb::Descriptor* d);
  const EnumInfo& Enum(const gpb::EnumDescriptor* d);

  // Removes a registered message or enum type, and every field that refers to it, so that the
  // type can be loaded again with another definition. With a field name, removes that field of
  // a message type only. Unknown names change nothing. The pool is rebuilt from what is left; if
  // that fails, nothing changes and `ok` is false.
  LoadResult Clear(std::string_view type, std::string_view field = {});

  // Whether the file is loaded, and its proto when it is.
  const gpb::FileDescriptorProto* LoadedFile(const std::string& name) const;
  bool IsRegistered(const std::string& file) const;
  const gpb::DescriptorPool& Pool() const { return *pool_; }
  const std::vector<std::string>& FileOrder() const { return order_; }

  // Strings the codec pushes often (field, type and enum value names) are kept in one Lua table
  // so that pushing one is a raw array read. New names are appended here and copied into that
  // table by the Lua side (see `names_pushed`).
  const std::vector<std::string>& Names() const { return names_; }
  size_t names_pushed = 0;
  // Bumped whenever cached type tables are dropped, so the Lua side drops its defaults too.
  uint64_t generation = 0;

 private:
  struct File {
    gpb::FileDescriptorProto proto;
    bool registered = true;
  };

  bool BuildInto(gpb::DescriptorPool& pool, const gpb::FileDescriptorProto& file, bool registered, std::string* error);
  bool AddGeneratedDependency(gpb::DescriptorPool& pool, const std::string& name, std::string* error);
  // Builds a fresh pool from `files` (in order_) and makes it the current one.
  LoadResult Rebuild(std::map<std::string, File> files, std::vector<std::string> order, const std::string& blamed);
  int Intern(const std::string& s);
  void DropCaches();
  bool Visible(const gpb::FileDescriptor* file) const;

  std::unique_ptr<gpb::DescriptorPool> pool_;
  std::map<std::string, File> files_;
  std::vector<std::string> order_;
  std::unordered_map<const gpb::Descriptor*, std::unique_ptr<MessageInfo>> messages_;
  std::unordered_map<const gpb::EnumDescriptor*, std::unique_ptr<EnumInfo>> enums_;
  std::unordered_map<std::string, const MessageInfo*, StringHash, std::equal_to<>> message_by_name_;
  // Scripts name the same type many times in a row; the last answer is kept beside the map.
  std::string last_name_;
  const MessageInfo* last_message_ = nullptr;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int> name_index_;
};

// Splits a serialized FileDescriptorSet into its files, noting where each one starts.
struct SetEntry {
  size_t offset;
  std::string_view bytes;
};
bool SplitDescriptorSet(std::string_view set, std::vector<SetEntry>* entries, size_t* bad_offset);

}  // namespace quen::lua::pb
