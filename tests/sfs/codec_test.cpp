#include <gtest/gtest.h>

#include <random>

#include "platform/sfs/codec.h"
#include "platform/sfs/entities.h"
#include "platform/sfs/md5.h"
#include "platform/sfs/packet.h"

namespace quen::sfs {
namespace {

ObjectPtr EveryType() {
  auto o = SFSObject::New();
  o->PutNull("null");
  o->PutBool("bool", true);
  o->PutByte("byte", -7);
  o->PutShort("short", -12345);
  o->PutInt("int", -123456789);
  o->PutLong("long", -1234567890123456789LL);
  o->PutFloat("float", 1.5f);
  o->PutDouble("double", -2.25e300);
  o->PutUtfString("utf", "h\xC3\xA9llo \xE4\xB8\xAD");
  // NUL bytes are characters like any other: "k" and "k\0x" are two keys.
  o->PutUtfString("k", std::string("a\0b", 3));
  o->PutUtfString(std::string("k\0x", 3), "second");
  o->PutText("text", std::string(70000, 'x'));
  o->PutBoolArray("bools", {true, false, true});
  o->PutByteArray("bytes", {0, 1, 0xFF, 0x80});
  o->PutShortArray("shorts", {-1, 0, 32767});
  o->PutIntArray("ints", {INT32_MIN, 0, INT32_MAX});
  o->PutLongArray("longs", {INT64_MIN, 0, INT64_MAX});
  o->PutFloatArray("floats", {0.5f, -1.0f});
  o->PutDoubleArray("doubles", {0.1, -1e-300});
  o->PutUtfStringArray("strings", {"", "a", "\xC3\xA9"});
  auto inner = SFSArray::New();
  inner->AddInt(1);
  inner->AddUtfString("two");
  auto nested = SFSObject::New();
  nested->PutLong("deep", 42);
  inner->AddSFSObject(nested);
  inner->AddSFSArray(SFSArray::New());
  o->PutSFSArray("array", inner);
  o->PutSFSObject("object", nested);
  return o;
}

TEST(Codec, EveryTypeRoundTripsWithItsType) {
  auto original = EveryType();
  Bytes bytes = original->ToBinary();
  auto decoded = SFSObject::FromBinary(bytes);
  EXPECT_EQ(*decoded, *original);
  for (const auto& key : original->GetKeys()) EXPECT_EQ(decoded->TypeOf(key), original->TypeOf(key)) << key;
  EXPECT_EQ(decoded->ToBinary(), bytes);
  EXPECT_EQ(*decoded->GetLong("long"), -1234567890123456789LL);
  EXPECT_EQ(decoded->GetText("text")->size(), 70000u);
  EXPECT_EQ(*decoded->GetUtfString("k"), std::string("a\0b", 3));
  EXPECT_EQ(*decoded->GetUtfString(std::string("k\0x", 3)), "second");
  EXPECT_EQ(decoded->GetSFSArray("array")->GetSFSObject(2)->GetLong("deep"), 42);
}

TEST(Codec, WireLayoutIsBigEndianWithTypeBytes) {
  SFSObject o;
  o.PutInt("a", 1);
  EXPECT_EQ(o.ToBinary(), (Bytes{0x12, 0x00, 0x01, 0x00, 0x01, 'a', 0x04, 0x00, 0x00, 0x00, 0x01}));
  SFSArray a;
  a.AddUtfString("hi");
  a.AddBool(false);
  EXPECT_EQ(a.ToBinary(), (Bytes{0x11, 0x00, 0x02, 0x08, 0x00, 0x02, 'h', 'i', 0x01, 0x00}));
  auto empty_key = DecodeObject(Bytes{0x12, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07});
  EXPECT_EQ(empty_key->GetInt(""), 7);  // accepted, as the official clients do
  SFSObject b;
  b.PutByteArray("m", {9});
  EXPECT_EQ(b.ToBinary(), (Bytes{0x12, 0x00, 0x01, 0x00, 0x01, 'm', 0x0A, 0x00, 0x00, 0x00, 0x01, 9}));
}

TEST(Codec, ObjectOperations) {
  auto o = SFSObject::New();
  o->PutShort("i", 5);
  EXPECT_EQ(o->GetInt("i"), 5);  // narrower integers widen
  EXPECT_FALSE(o->GetBool("i"));
  EXPECT_EQ(o->GetUtfString("i"), nullptr);
  EXPECT_TRUE(o->ContainsKey("i"));
  o->PutUtfString("i", "now a string");
  EXPECT_EQ(*o->GetUtfString("i"), "now a string");
  EXPECT_FALSE(o->GetInt("i"));
  EXPECT_TRUE(o->RemoveElement("i"));
  EXPECT_FALSE(o->RemoveElement("i"));
  EXPECT_EQ(o->Size(), 0u);
}

TEST(Codec, EncodeRefusesWhatTheWireCannotCarry) {
  SFSObject long_key;
  long_key.PutInt(std::string(256, 'k'), 1);
  EXPECT_THROW(long_key.ToBinary(), EncodeError);
  SFSObject long_string;
  long_string.PutUtfString("s", std::string(70000, 'x'));
  EXPECT_THROW(long_string.ToBinary(), EncodeError);
  SFSObject many;
  many.PutIntArray("a", std::vector<int32_t>(40000, 1));
  EXPECT_THROW(many.ToBinary(), EncodeError);
}

Bytes Nested(int depth) {
  Bytes b;
  for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x11, 0x00, 0x01});
  b.insert(b.end(), {0x11, 0x00, 0x00});
  return b;
}

TEST(Codec, MalformedInputIsAnErrorWithAnOffset) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expect;
  };
  const Case cases[] = {
      {"empty", {}, "needs 1 bytes"},
      {"not an object", {0x11, 0x00, 0x00}, "expected SFS_OBJECT"},
      {"truncated count", {0x12, 0x00}, "needs 2 bytes"},
      {"count beyond data", {0x12, 0x7F, 0xFF, 0x00}, "declares 32767 elements"},
      {"negative count", {0x12, 0x80, 0x00}, "negative size"},
      {"key too long", {0x12, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}, "key length 256 is over 255"},
      {"key not utf8", {0x12, 0x00, 0x01, 0x00, 0x01, 0xFF, 0x00}, "not valid UTF-8"},
      {"string not utf8", {0x12, 0x00, 0x01, 0x00, 0x01, 's', 0x08, 0x00, 0x02, 0xC3, 0x28}, "not valid UTF-8"},
      {"overlong utf8", {0x12, 0x00, 0x01, 0x00, 0x01, 's', 0x08, 0x00, 0x02, 0xC0, 0xAF}, "not valid UTF-8"},
      {"byte array longer than packet", {0x12, 0x00, 0x01, 0x00, 0x01, 'b', 0x0A, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2}, "needs 4294967280 bytes"},
      {"text longer than packet", {0x12, 0x00, 0x01, 0x00, 0x01, 't', 0x14, 0x7F, 0xFF, 0xFF, 0xFF}, "needs 2147483647 bytes"},
      {"int array beyond data", {0x12, 0x00, 0x01, 0x00, 0x01, 'a', 0x0C, 0x10, 0x00, 0, 0, 0, 1}, "declares 4096 elements"},
      {"bad bool", {0x12, 0x00, 0x01, 0x00, 0x01, 'b', 0x01, 0x02}, "neither 0 nor 1"},
      {"unknown type", {0x12, 0x00, 0x01, 0x00, 0x01, 'x', 0x13}, "unknown value type 19"},
      {"trailing bytes", {0x12, 0x00, 0x00, 0x00}, "1 bytes left over"},
      {"truncated double", {0x12, 0x00, 0x01, 0x00, 0x01, 'd', 0x07, 0x00}, "double needs 8 bytes"},
  };
  for (const auto& c : cases) {
    try {
      DecodeObject(c.bytes);
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.name << ": " << e.what();
      EXPECT_LE(e.Offset(), c.bytes.size()) << c.name;
    }
  }
}

TEST(Codec, NestingDepthIsBounded) {
  EXPECT_NO_THROW(DecodeArray(Nested(CodecLimits::kMaxDepth - 1)));
  EXPECT_THROW(DecodeArray(Nested(CodecLimits::kMaxDepth + 1)), DecodeError);
  EXPECT_THROW(DecodeArray(Nested(100000)), DecodeError);  // a hostile depth must not overflow the stack
}

TEST(Codec, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x8E\xB0"));  // slot machine emoji
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // a surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));          // cut short
}

Message Sample(size_t payload) {
  Message m{1, 13, SFSObject::New()};
  m.params->PutUtfString("c", "echo");
  Bytes data(payload);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % 4);  // compressible, not trivial
  m.params->PutByteArray("m", data);
  return m;
}

TEST(Packet, HeaderFlagsFollowSizeAndThreshold) {
  struct Case {
    size_t payload;
    size_t threshold;
    uint8_t flags;
  };
  const Case cases[] = {{10, 1024, 0x80}, {2000, 1024, 0xA0}, {2000, 100000, 0x80}, {70000, 10000000, 0x88}};
  for (const auto& c : cases) {
    Message m = Sample(c.payload);
    Bytes packet = EncodePacket(m, c.threshold);
    EXPECT_EQ(packet[0], c.flags) << c.payload << "/" << c.threshold;
    size_t header = (packet[0] & header::kBigSized) ? 5 : 3;
    size_t declared = 0;
    for (size_t i = 1; i < header; ++i) declared = (declared << 8) | packet[i];
    EXPECT_EQ(declared, packet.size() - header);
    Message back = PacketReader::DecodeWhole(packet, 1 << 20);
    EXPECT_EQ(back.controller, 1);
    EXPECT_EQ(back.action, 13);
    EXPECT_EQ(*back.params, *m.params);
  }
}

TEST(Packet, ReaderReassemblesAStreamFedByteByByte) {
  Bytes stream;
  for (size_t size : {5, 3000, 40}) {
    Bytes p = EncodePacket(Sample(size));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  PacketReader reader(1 << 20);
  std::vector<size_t> sizes;
  for (uint8_t b : stream) {
    reader.Feed(std::span<const uint8_t>(&b, 1));
    Message m;
    while (reader.Next(m)) sizes.push_back(m.params->GetByteArray("m")->size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 3000, 40}));
  EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(Packet, BadFramesAreRejected) {
  Bytes small = EncodePacket(Sample(10));
  Bytes compressed = EncodePacket(Sample(5000));
  Bytes corrupt = compressed;
  corrupt[corrupt.size() / 2] ^= 0xFF;
  Bytes truncated_deflate = compressed;
  truncated_deflate.resize(compressed.size() - 20);
  truncated_deflate[1] = static_cast<uint8_t>((truncated_deflate.size() - 3) >> 8);
  truncated_deflate[2] = static_cast<uint8_t>(truncated_deflate.size() - 3);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t limit;
    const char* expect;
  };
  const Case cases[] = {
      {"no binary flag", {0x00, 0x00, 0x01, 0x00}, 1024, "lacks the binary flag"},
      {"encrypted", {0xC0, 0x00, 0x01, 0x00}, 1024, "encrypted"},
      {"declared over the limit", {0x88, 0x7F, 0xFF, 0xFF, 0xFF}, 1 << 20, "the limit is"},
      {"empty body", {0x80, 0x00, 0x00}, 1024, "empty body"},
      {"corrupt deflate", corrupt, 1 << 20, "corrupt"},
      {"truncated deflate", truncated_deflate, 1 << 20, "compressed body"},
      {"inflates past the limit", compressed, 2000, "inflates beyond"},
      {"body is not an object", {0x80, 0x00, 0x03, 0x11, 0x00, 0x00}, 1024, "does not decode"},
      {"no controller", {0x80, 0x00, 0x03, 0x12, 0x00, 0x00}, 1024, "no controller"},
  };
  for (const auto& c : cases) {
    PacketReader reader(c.limit);
    reader.Feed(c.bytes);
    Message m;
    try {
      reader.Next(m);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const PacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(PacketReader::DecodeWhole(std::span(small).first(small.size() - 1), 1024), PacketError);
}

TEST(Md5, KnownVectors) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Entities, VariablesRoomsAndUsersSurviveTheirArrayForm) {
  auto room = std::make_shared<Room>(7, "SlotRoom1", "slots");
  room->is_game = true;
  room->max_users = 5;
  room->max_spectators = 2;
  room->SetVariable(Variable::Double("jackpot", 10.5));
  room->SetVariable(Variable::String("theme", "fruit"));
  auto obj = SFSObject::New();
  obj->PutInt("x", 1);
  room->SetVariable(Variable::Object("config", obj));
  auto back = Room::FromArray(*SFSArray::FromBinary(room->ToArray()->ToBinary()));
  EXPECT_EQ(back->Id(), 7);
  EXPECT_EQ(back->GroupId(), "slots");
  EXPECT_TRUE(back->is_game);
  EXPECT_EQ(back->max_spectators, 2);
  EXPECT_EQ(back->GetVariable("jackpot")->GetDoubleValue(), 10.5);
  EXPECT_EQ(*back->GetVariable("theme")->GetStringValue(), "fruit");
  EXPECT_EQ(back->GetVariable("config")->Type(), VariableType::Object);

  User user(3, "alice");
  user.SetPlayerId(7, 2);
  user.SetVariable(Variable::Int("vl", 4));
  user.SetVariable(Variable::Bool("vip", true));
  auto u = User::FromArray(*user.ToArray(7), 7);
  EXPECT_EQ(u->Name(), "alice");
  EXPECT_EQ(u->PlayerIdIn(*back), 2);
  EXPECT_EQ(u->GetVariable("vl")->GetIntValue(), 4);
  EXPECT_EQ(u->GetVariable("vip")->GetBoolValue(), true);
  u->SetVariable(Variable::Null("vip"));  // a null removes the variable
  EXPECT_FALSE(u->ContainsVariable("vip"));
}

TEST(Entities, MalformedVariableArraysAreErrors) {
  auto missing = SFSArray::New();
  missing->AddUtfString("x");
  EXPECT_THROW(Variable::FromArray(*missing), std::runtime_error);
  auto wrong = SFSArray::New();
  wrong->AddUtfString("x");
  wrong->AddByte(static_cast<int8_t>(VariableType::Bool));
  wrong->AddUtfString("not a bool");
  EXPECT_THROW(Variable::FromArray(*wrong), std::runtime_error);
  auto unknown = SFSArray::New();
  unknown->AddUtfString("x");
  unknown->AddByte(9);
  unknown->AddNull();
  EXPECT_THROW(Variable::FromArray(*unknown), std::runtime_error);
}

}  // namespace
}  // namespace quen::sfs
