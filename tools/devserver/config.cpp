#include "tools/devserver/config.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace quen::devserver {

namespace {

using Json = rapidjson::Value;

class Reader {
 public:
  explicit Reader(std::string origin) : origin_(std::move(origin)) {}

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw ConfigError(fmt::format("{}: {}: {}", origin_, where, what));
  }

  const Json* Member(const Json& obj, const char* key) const {
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
  }

  std::string String(const Json& obj, const char* key, const std::string& where, std::string fallback, bool required = false) const {
    const Json* v = Member(obj, key);
    if (!v) {
      if (required) Fail(where, fmt::format("\"{}\" is required", key));
      return fallback;
    }
    if (!v->IsString()) Fail(where + "." + key, "must be a string");
    return v->GetString();
  }

  int64_t Int(const Json& obj, const char* key, const std::string& where, int64_t fallback, int64_t min, int64_t max) const {
    const Json* v = Member(obj, key);
    if (!v) return fallback;
    if (!v->IsInt64()) Fail(where + "." + key, "must be an integer");
    int64_t n = v->GetInt64();
    if (n < min || n > max) Fail(where + "." + key, fmt::format("{} is outside {}..{}", n, min, max));
    return n;
  }

  double Number(const Json& obj, const char* key, const std::string& where, double fallback, double min, double max) const {
    const Json* v = Member(obj, key);
    if (!v) return fallback;
    if (!v->IsNumber()) Fail(where + "." + key, "must be a number");
    double n = v->GetDouble();
    if (!(n >= min && n <= max)) Fail(where + "." + key, fmt::format("{} is outside {}..{}", n, min, max));
    return n;
  }

  bool Bool(const Json& obj, const char* key, const std::string& where, bool fallback) const {
    const Json* v = Member(obj, key);
    if (!v) return fallback;
    if (!v->IsBool()) Fail(where + "." + key, "must be true or false");
    return v->GetBool();
  }

  sfs::Variable Variable(const std::string& name, const Json& v, const std::string& where) const {
    if (v.IsBool()) return sfs::Variable::Bool(name, v.GetBool());
    if (v.IsInt()) return sfs::Variable::Int(name, v.GetInt());
    if (v.IsNumber()) return sfs::Variable::Double(name, v.GetDouble());
    if (v.IsString()) return sfs::Variable::String(name, v.GetString());
    Fail(where, "a room variable must be a boolean, a number or a string");
  }

 private:
  std::string origin_;
};

}  // namespace

ServerConfig ParseConfig(const std::string& json, const std::filesystem::path& base_dir, const std::string& origin) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  Reader r(origin);
  if (doc.HasParseError())
    throw ConfigError(fmt::format("{}: invalid JSON at offset {}: {}", origin, doc.GetErrorOffset(), rapidjson::GetParseError_En(doc.GetParseError())));
  if (!doc.IsObject()) r.Fail("top level", "must be an object");

  ServerConfig c;
  c.host = r.String(doc, "host", "top level", c.host);
  c.tcp_port = static_cast<uint16_t>(r.Int(doc, "tcpPort", "top level", c.tcp_port, 0, 65535));
  c.ws_port = static_cast<uint16_t>(r.Int(doc, "wsPort", "top level", c.ws_port, 0, 65535));
  c.websocket = r.Bool(doc, "websocket", "top level", c.websocket);
  c.max_packet_size = static_cast<size_t>(r.Int(doc, "maxPacketSize", "top level", static_cast<int64_t>(c.max_packet_size), 64, 64 << 20));
  c.max_outgoing_queue_bytes = static_cast<size_t>(r.Int(doc, "maxOutgoingQueueBytes", "top level", static_cast<int64_t>(c.max_outgoing_queue_bytes), 4096, int64_t{1} << 32));
  c.max_clients = static_cast<size_t>(r.Int(doc, "maxClients", "top level", static_cast<int64_t>(c.max_clients), 1, 1000000));
  c.idle_timeout_seconds = static_cast<int>(r.Int(doc, "idleTimeoutSeconds", "top level", c.idle_timeout_seconds, 0, 86400));
  c.handshake_timeout_seconds = r.Number(doc, "handshakeTimeoutSeconds", "top level", c.handshake_timeout_seconds, 0, 3600);
  c.compression_threshold = static_cast<size_t>(r.Int(doc, "compressionThreshold", "top level", static_cast<int64_t>(c.compression_threshold), 0, 64 << 20));

  const Json* zones = r.Member(doc, "zones");
  if (!zones || !zones->IsArray() || zones->Empty()) r.Fail("top level", "\"zones\" must be a non-empty array");
  int room_counter = 0;
  for (rapidjson::SizeType zi = 0; zi < zones->Size(); ++zi) {
    const Json& z = (*zones)[zi];
    std::string zw = fmt::format("zones[{}]", zi);
    if (!z.IsObject()) r.Fail(zw, "must be an object");
    ZoneConfig zone;
    zone.name = r.String(z, "name", zw, "", true);
    if (std::string ext = r.String(z, "extension", zw, ""); !ext.empty()) zone.extension = base_dir / ext;
    zone.reconnection_seconds = static_cast<int>(r.Int(z, "reconnectionSeconds", zw, 0, 0, 3600));
    if (const Json* rooms = r.Member(z, "rooms")) {
      if (!rooms->IsArray()) r.Fail(zw + ".rooms", "must be an array");
      for (rapidjson::SizeType ri = 0; ri < rooms->Size(); ++ri) {
        const Json& rm = (*rooms)[ri];
        std::string rw = fmt::format("{}.rooms[{}]", zw, ri);
        if (!rm.IsObject()) r.Fail(rw, "must be an object");
        RoomConfig room;
        room.name = r.String(rm, "name", rw, "", true);
        room.group = r.String(rm, "group", rw, room.group);
        room.is_game = r.Bool(rm, "isGame", rw, false);
        room.is_hidden = r.Bool(rm, "isHidden", rw, false);
        room.password = r.String(rm, "password", rw, "");
        room.max_users = static_cast<int>(r.Int(rm, "maxUsers", rw, room.max_users, 1, 32767));
        room.max_spectators = static_cast<int>(r.Int(rm, "maxSpectators", rw, 0, 0, 32767));
        if (std::string ext = r.String(rm, "extension", rw, ""); !ext.empty()) room.extension = base_dir / ext;
        if (const Json* vars = r.Member(rm, "variables")) {
          if (!vars->IsObject()) r.Fail(rw + ".variables", "must be an object");
          for (auto it = vars->MemberBegin(); it != vars->MemberEnd(); ++it)
            room.variables.push_back(r.Variable(it->name.GetString(), it->value, rw + ".variables." + it->name.GetString()));
        }
        for (const auto& other : zone.rooms)
          if (other.name == room.name) r.Fail(rw, fmt::format("room name \"{}\" is used twice", room.name));
        zone.rooms.push_back(std::move(room));
        ++room_counter;
      }
    }
    for (const auto& other : c.zones)
      if (other.name == zone.name) r.Fail(zw, fmt::format("zone name \"{}\" is used twice", zone.name));
    c.zones.push_back(std::move(zone));
  }
  return c;
}

ServerConfig LoadConfig(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ConfigError(fmt::format("{}: cannot be read", file.string()));
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseConfig(ss.str(), file.parent_path(), file.string());
}

}  // namespace quen::devserver
