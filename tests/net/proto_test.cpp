#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include <string>

#include "net/proto/common_reflection.h"
#include "platform/lua/env.h"
#include "tests/support/run_fixture.h"

namespace quen::net {
namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(CommonMessages, DescriptorListsTheMessagesInDeclarationOrder) {
  const char* names[] = {"CommonInteger", "CommonIntegerList", "CommonLong", "CommonLongList", "CommonString", "CommonBoolean",
                         "CommonBonusList", "CommonBonus", "CommonLongValueChange", "IntegerKeyValue", "WorldMessage"};
  const auto* file = CommonReflection::Descriptor();
  ASSERT_EQ(file->message_type_count(), 11);
  EXPECT_EQ(file->package(), "");
  for (int i = 0; i < 11; ++i) EXPECT_EQ(file->message_type(i)->full_name(), names[i]);
  EXPECT_EQ(WorldMessage::descriptor(), file->message_type(10));
  // The base64 text decodes back to a descriptor of the same file.
  google::protobuf::FileDescriptorProto proto;
  ASSERT_TRUE(proto.ParseFromString(CommonReflection::SerializedDescriptor()));
  EXPECT_EQ(proto.message_type_size(), 11);
  EXPECT_EQ(CommonReflection::DescriptorBase64().size() % 4, 0u);
  EXPECT_EQ(CommonReflection::DescriptorBase64().size(), (CommonReflection::SerializedDescriptor().size() + 2) / 3 * 4);
}

TEST(CommonMessages, Encodings) {
  CommonInteger zero, one, minus;
  one.set_value(1);
  minus.set_value(-1);
  CommonLongList longs;
  longs.add_value(1);
  longs.add_value(300);
  WorldMessage world;
  world.set_name("abc");
  CommonBoolean yes;
  yes.set_value(true);
  CommonBonusList bonuses;
  auto* b = bonuses.add_bonus();
  b->set_item("x");
  b->set_finalvalue(5);
  CommonLongValueChange change;
  change.set_changevalue(-100);
  change.set_finalvalue(9900);
  const std::pair<const google::protobuf::Message*, const char*> cases[] = {
      {&zero, ""},
      {&one, "0801"},
      {&minus, "08ffffffffffffffffff01"},
      {&longs, "0a0301ac02"},
      {&world, "2a03616263"},
      {&yes, "0801"},
      {&bonuses, "0a050a01781805"},
      {&change, "089cffffffffffffffff0110ac4d"},
  };
  for (auto [m, hex] : cases) {
    EXPECT_EQ(Hex(Encode(*m)), hex) << m->GetTypeName();
    EXPECT_EQ(m->ByteSizeLong(), std::string(hex).size() / 2) << m->GetTypeName();
  }
}

TEST(CommonMessages, ParsingAcceptsPackedAndSingleValuesAndSkipsUnknownFields) {
  const std::pair<const char*, std::vector<int32_t>> lists[] = {
      {"08050806", {5, 6}},
      {"0a020506", {5, 6}},
      {"0805100708060a0107", {5, 6, 7}},  // field 2 is not in the schema: skipped
  };
  for (const auto& [hex, values] : lists) {
    auto m = Parse<CommonIntegerList>(Unhex(hex));
    ASSERT_TRUE(m) << hex;
    EXPECT_EQ(std::vector<int32_t>(m->value().begin(), m->value().end()), values) << hex;
  }
  auto w = Parse<WorldMessage>(Unhex("0803" "3a0178" "2a03616263"));  // field 7 is unknown
  ASSERT_TRUE(w);
  EXPECT_EQ(w->type(), 3);
  EXPECT_EQ(w->name(), "abc");
  EXPECT_EQ(Hex(Encode(*w)), "08032a03616263");
  // Malformed input fails: a truncated varint, a length beyond the input, invalid UTF-8.
  for (const char* hex : {"08ff", "2a0561", "2a01ff"}) {
    EXPECT_FALSE(Parse<WorldMessage>(Unhex(hex))) << hex;
  }
}

TEST(CommonMessages, MergeEqualityAndHash) {
  CommonBonusList one, two;
  one.add_bonus()->set_item("a");
  two.add_bonus()->set_item("b");
  two.add_bonus()->set_item("c");
  CommonBonusList before = one;
  one.MergeFrom(CommonBonusList());
  EXPECT_TRUE(MessageEquals(one, before));
  one.MergeFrom(two);
  ASSERT_EQ(one.bonus_size(), 3);
  EXPECT_EQ(one.bonus(0).item() + one.bonus(1).item() + one.bonus(2).item(), "abc");
  CommonBonusList clone = one;
  clone.mutable_bonus(0)->set_item("z");
  EXPECT_EQ(one.bonus(0).item(), "a") << "copies clone their elements";

  EXPECT_TRUE(MessageEquals(WorldMessage(), WorldMessage()));
  EXPECT_EQ(MessageHash(WorldMessage()), MessageHash(WorldMessage()));
  EXPECT_FALSE(MessageEquals(CommonInteger(), CommonLong()));
  WorldMessage a, b;
  a.set_chip(5);
  a.set_name("n");
  b.set_name("n");
  b.set_chip(5);
  EXPECT_TRUE(MessageEquals(a, b));
  EXPECT_EQ(MessageHash(a), MessageHash(b));
  b.set_chip(6);
  EXPECT_FALSE(MessageEquals(a, b));
  EXPECT_NE(MessageToString(a).find("\"name\""), std::string::npos);
}

// The scripts' "pb" module loads the same schema and writes the same bytes.
using CommonMessagesInLua = test::RunFixture;

TEST_F(CommonMessagesInLua, TheScriptsPbModuleLoadsTheSameSchema) {
  google::protobuf::FileDescriptorSet set;
  set.add_file()->ParseFromString(CommonReflection::SerializedDescriptor());
  lua_State* L = lua::LuaEnv::Get().L();
  std::string bytes = set.SerializeAsString();
  lua_pushlstring(L, bytes.data(), bytes.size());
  lua_setglobal(L, "schema");
  int n = lua::LuaEnv::Get().Run(R"lua(
    local pb = require("pb")
    assert(pb.load(schema))
    local longs = pb.encode("CommonLongList", { value = { 1, 300 } })
    local world = pb.encode("WorldMessage", { name = "abc" })
    local minus = pb.encode("CommonInteger", { value = -1 })
    local decoded = pb.decode("CommonIntegerList", "\8\5\8\6")
    return longs, world, minus, decoded.value[1] .. "," .. decoded.value[2]
  )lua", "pb-schema");
  ASSERT_EQ(n, 4);
  auto str = [&](int i) {
    size_t len = 0;
    const char* s = lua_tolstring(L, i, &len);
    return std::string(s, len);
  };
  CommonLongList longs;
  longs.add_value(1);
  longs.add_value(300);
  WorldMessage world;
  world.set_name("abc");
  CommonInteger minus;
  minus.set_value(-1);
  EXPECT_EQ(Hex(str(-4)), Hex(Encode(longs)));
  EXPECT_EQ(Hex(str(-3)), Hex(Encode(world)));
  EXPECT_EQ(Hex(str(-2)), Hex(Encode(minus)));
  EXPECT_EQ(str(-1), "5,6");
  lua_pop(L, 4);
}

}  // namespace
}  // namespace quen::net
