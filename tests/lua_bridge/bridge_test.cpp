// The script interface conventions, end to end through a real Lua state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "platform/lua/lua_types.h"
#include "platform/lua/common/stack_guard.h"
#include "tests/support/run_fixture.h"
#include "platform/core/object.h"
#include "platform/core/world.h"
#include "platform/lua/call.h"
#include "platform/lua/callback.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/coroutine.h"

using namespace quen;
using namespace quen::lua;

namespace Tests {

enum class Mood { Calm = 0, Angry = 2 };

class Widget : public engine::Reflected {
  QUEN_REFLECT(Widget)
 public:
  Widget() = default;
  explicit Widget(std::string n) : label(std::move(n)) {}
  int64_t count = 0;
  std::string label;
  Mood mood = Mood::Calm;
  Event Changed;
  static inline int64_t sCounter = 7;

  int64_t Add(int64_t n) { return count += n; }
  std::string Join(std::string a, std::string b) { return a + "+" + b; }
  std::string Join3(std::string a, int64_t b) { return a + "#" + std::to_string(b); }
  bool TryGet(std::string key, std::string& value) {
    if (key != "k") return false;
    value = "v";
    return true;
  }
  std::vector<int64_t> Range(int64_t n) {
    std::vector<int64_t> v;
    for (int64_t i = 1; i <= n; ++i) v.push_back(i);
    return v;
  }
  int64_t Sum(std::vector<int64_t> v) {
    int64_t s = 0;
    for (auto x : v) s += x;
    return s;
  }
  Bytes Reverse(Bytes b) { return Bytes(b.rbegin(), b.rend()); }
  std::map<std::string, int64_t> Doubled(std::map<std::string, int64_t> m) {
    for (auto& [k, v] : m) v *= 2;
    return m;
  }
  engine::Vector3 Scale(engine::Vector3 v, double k) { return v * static_cast<float>(k); }
  std::shared_ptr<Widget> Self() { return std::static_pointer_cast<Widget>(shared_from_this()); }
  void Fire() { Changed.Invoke(); }
  void Throw() { throw std::runtime_error("native failure"); }
  void Store(std::function<void(std::string)> cb) { callback = std::move(cb); }
  std::function<void(std::string)> callback;
  static std::string Shout(std::string s) { return s + "!"; }
  int64_t Twice() const { return count * 2; }
};

}  // namespace Tests

using Tests::Widget;

QUEN_DEFINE_ROOT_TYPE(Widget, "Tests.Widget") {
  type.Constructor<std::string>();
  type.Field<&Widget::count>("count");
  type.Field<&Widget::label>("label");
  type.Field<&Widget::mood>("mood");
  type.Event<&Widget::Changed>("Changed");
  type.StaticField<&Widget::sCounter>("sCounter");
  type.Method<&Widget::Add>("Add");
  type.Method<&Widget::Join>("Join");
  type.Method<&Widget::Join3>("Join");
  type.Method<&Widget::TryGet>("TryGet");
  type.Method<&Widget::Range>("Range");
  type.Method<&Widget::Sum>("Sum");
  type.Method<&Widget::Reverse>("Reverse");
  type.Method<&Widget::Doubled>("Doubled");
  type.Method<&Widget::Scale>("Scale");
  type.Method<&Widget::Self>("Self");
  type.Method<&Widget::Fire>("Fire");
  type.Method<&Widget::Throw>("Throw");
  type.Method<&Widget::Store>("Store");
  type.StaticMethod<&Widget::Shout>("Shout");
  type.Property<&Widget::Twice>("twice");
}

struct MoodTag {
  static const engine::TypeInfo& StaticType();
};
QUEN_DEFINE_TAG_TYPE(MoodTag, "Tests.Mood") {
  type.EnumValue("Calm", 0);
  type.EnumValue("Angry", 2);
}

class BridgeTest : public test::RunFixture {
 protected:
  BridgeTest() : RunFixture(&LuaTypes) {}
  void SetUp() override {
    (void)Widget::StaticType();
    (void)MoodTag::StaticType();
    widget = std::make_shared<Widget>("w");
    L = LuaEnv::Get().L();
    PushObject(L, widget.get());
    lua_setglobal(L, "w");
  }
  // Runs a chunk and returns its first result as text (tostring).
  std::string Eval(const std::string& code) {
    int n = LuaEnv::Get().Run(code, "=test");
    std::string out;
    if (n > 0) {
      size_t len;
      const char* s = luaL_tolstring(L, -n, &len);
      out.assign(s, len);
      lua_pop(L, 1);
    }
    lua_pop(L, n);
    return out;
  }
  std::shared_ptr<Widget> widget;
  lua_State* L = nullptr;
};

TEST_F(BridgeTest, MembersAndValues) {
  struct Case {
    const char* code;
    std::string expect;
  } cases[] = {
      {"return w:Add(5)", "5"},
      {"w.count = 40; return w:Add(2)", "42"},
      {"return w.label", "w"},
      {"return w.twice", "84"},
      {"return math.type(w.count)", "integer"},
      {"return w:Join('a', 'b')", "a+b"},
      {"return w:Join('a', 3)", "a#3"},
      {"local ok, v = w:TryGet('k'); return tostring(ok) .. v", "truev"},
      {"local ok, v = w:TryGet('x'); return tostring(ok) .. tostring(v)", "false"},
      {"local t = w:Range(3); return #t .. ':' .. t[1] .. t[3]", "3:13"},
      {"return w:Sum({1, 2, 3, 4})", "10"},
      {"return w:Reverse('a\\0b')", std::string("b\0a", 3)},
      // Keys keep their NUL bytes both ways; a name with one inside names no class or field.
      {"local t = w:Doubled({k = 1, ['k\\0x'] = 2}); return t.k .. ':' .. t['k\\0x']", "2:4"},
      {"return CS['Tests\\0x']", "nil"},
      {"return CS.Engine.Vector3(1, 2, 3)['x\\0y']", "nil"},
      {"local v = w:Scale(CS.Engine.Vector3(1, 2, 3), 2); return v.x + v.y + v.z", "12.0"},
      {"local v = w:Scale({x = 1, y = 1, z = 1}, 3); return v.z", "3.0"},
      {"return w:Self() == w and rawequal(w:Self(), w)", "true"},
      {"return CS.Tests.Widget.Shout('hey')", "hey!"},
      {"return CS.Tests.Widget.sCounter", "7"},
      {"CS.Tests.Widget.sCounter = 9; return CS.Tests.Widget.sCounter", "9"},
      {"return CS.Tests.Widget('made').label", "made"},
      {"return CS.Tests.Mood.Angry", "2"},
      {"w.mood = CS.Tests.Mood.Angry; return w.mood", "2"},
      {"return w.NoSuchMember", "nil"},
      {"return CS.Tests.NoSuchClass", "nil"},
      {"return 9007199254740993 == w:Add(9007199254740993 - w.count)", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Eval(c.code), c.expect);
  }
  EXPECT_EQ(Widget::sCounter, 9);
  Widget::sCounter = 7;
}

// The state runs source text only: no road from a script hands precompiled bytes to the loader
// (mutated bytecode would crash the process), while text loads as before.
TEST_F(BridgeTest, BinaryChunksAreRefusedEverywhere) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("quen_binary_chunks_{}", getpid());
  std::filesystem::create_directories(dir);
  Eval("BIN = string.dump(function() return 42 end)");
  Eval("local f = io.open('" + (dir / "bin.lua").string() + "', 'wb'); f:write(BIN); f:close()");
  Eval("package.path = '" + (dir / "?.lua").string() + "'");
  const std::string bin = (dir / "bin.lua").string();
  const std::string refused[] = {
      "return load(BIN) == nil",
      "return load(BIN, 'bin', 'b') == nil",
      "return load(BIN, 'bin', 'bt', {}) == nil",
      "local parts = {BIN}; return load(function() return table.remove(parts) end) == nil",
      "return loadfile('" + bin + "') == nil",
      "return not pcall(dofile, '" + bin + "')",
      "return not pcall(require, 'bin')",
  };
  for (const auto& code : refused) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Eval(code), "true");
  }
  EXPECT_EQ(Eval("return load('return 2')()"), "2");
  EXPECT_EQ(Eval("return load('return x', 'c', 't', {x = 5})()"), "5");
  EXPECT_EQ(Eval("return select('#', load('return 1', 'c'))"), "1");
  std::ofstream(dir / "text.lua") << "return 'text module'";
  EXPECT_EQ(Eval("return require('text')"), "text module");
  EXPECT_EQ(Eval("return loadfile('" + (dir / "text.lua").string() + "')()"), "text module");
  EXPECT_EQ(Eval("return dofile('" + (dir / "text.lua").string() + "')"), "text module");
  std::filesystem::remove_all(dir);
}

TEST_F(BridgeTest, WrongTypesAreLuaErrorsNamingTheExpectedType) {
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"w:Add('x')", "bad argument #1 to 'Add' (integer expected, got string)"},
      {"w.Add(5)", "Tests.Widget expected, got number"},
      {"w.Add({}, 1)", "Tests.Widget expected, got table"},
      {"w:Sum('x')", "table (sequence) expected"},
      {"w.count = 'many'", "integer expected, got string"},
      {"w.twice = 3", "cannot set 'twice' on Tests.Widget"},
      {"w:Throw()", "native failure"},
      {"w:Join()", "no overload of 'Join' takes 0 arguments"},
      {"CS.Engine.GameObject.Find(1)", "string expected, got number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      Eval(c.code);
      ADD_FAILURE() << "no error";
    } catch (const LuaError& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
      EXPECT_NE(e.traceback().find("stack traceback"), std::string::npos);
    }
  }
}

TEST_F(BridgeTest, EventsWithPlusAndMinus) {
  Eval("hits = 0; f = function() hits = hits + 1 end; w:Changed('+', f); w:Changed('+', f)");
  widget->Fire();
  EXPECT_EQ(Eval("return hits"), "2");
  Eval("w:Changed('-', f)");
  widget->Fire();
  EXPECT_EQ(Eval("return hits"), "3");
  EXPECT_THROW(Eval("w:Changed('*', f)"), LuaError);
}

TEST_F(BridgeTest, CallbacksAreHeldUntilDropped) {
  Eval("w:Store(function(s) got = s end)");
  lua_gc(L, LUA_GCCOLLECT);
  widget->callback("hello");
  EXPECT_EQ(Eval("return got"), "hello");
  widget->callback = nullptr;
  Eval("w:Store(nil)");
  EXPECT_FALSE(widget->callback);
}

TEST_F(BridgeTest, ProxiesKeepIdentityAndSeeDestruction) {
  auto* go = engine::GameObject::Create("Thing");
  PushObject(L, go);
  lua_setglobal(L, "go");
  EXPECT_EQ(Eval("local t = go.transform; return rawequal(t, go.transform) and t.gameObject == go"), "true");
  EXPECT_EQ(Eval("return go.name"), "Thing");
  // Overloads of a member written as a free function: chosen by count after self.
  EXPECT_EQ(Eval("local p = CS.Engine.GameObject('P'); go.transform:SetParent(p.transform); "
                 "local a = go.transform.parent == p.transform; go.transform:SetParent(nil, false); "
                 "return a and go.transform.parent == nil"),
            "true");
  EXPECT_EQ(Eval("go.name = 'Renamed'; return CS.Engine.GameObject.Find('Renamed') == go"), "true");
  engine::Object::DestroyImmediate(go);
  EXPECT_EQ(Eval("return CS.Engine.Object.IsNull(go)"), "true");
  EXPECT_EQ(Eval("return go:IsDestroyed()"), "true");
  try {
    Eval("return go.name");
    ADD_FAILURE();
  } catch (const LuaError& e) {
    EXPECT_NE(e.message().find("has been destroyed"), std::string::npos);
  }
}

TEST_F(BridgeTest, CallingConventions) {
  Eval(R"(
    Script = { calls = {} }
    function Script.Nothing() end
    function Script.Two(a, b) return a + b, a * b end
    function Script:Method(x) self.seen = x; return self end
    function Script.Fail() error("script failure") end
  )");
  LuaRef table = LuaRef::Global("Script");
  EXPECT_FALSE(CallTableFunction(table, "Nothing").has_value()) << "nothing returned is null";
  EXPECT_FALSE(CallTableFunction(table, "Missing").has_value());
  auto two = CallTableFunction(table, "Two", 3, 4);
  ASSERT_TRUE(two && two->size() == 2);
  EXPECT_EQ((*two)[0].ToString(), "7");
  EXPECT_EQ((*two)[1].ToString(), "12");
  // No implicit self: the caller passes the table.
  auto self = CallTableFunction(table, "Method", table, std::string("x"));
  ASSERT_TRUE(self);
  EXPECT_TRUE((*self)[0] == table);
  EXPECT_EQ(table.GetString("seen"), "x");
  try {
    CallTableFunction(table, "Fail");
    ADD_FAILURE();
  } catch (const LuaError& e) {
    EXPECT_NE(e.message().find("script failure"), std::string::npos);
    EXPECT_NE(e.traceback().find("test:"), std::string::npos);
  }
  EXPECT_THROW(LuaEnv::Get().Run("this is not lua", "=bad"), LuaError);

  LuaInterface iface = LuaInterface::BindGlobal("Script");
  auto r = iface.Invoke("Method", std::string("y"));
  EXPECT_EQ(table.GetString("seen"), "y");
  try {
    iface.Invoke("OnNativeMessage", TableBuilder().Set("cmd", "c").Build());
    ADD_FAILURE();
  } catch (const LuaError& e) {
    EXPECT_EQ(e.message(), "no such function OnNativeMessage");
  }
  Eval("function Script:OnNativeMessage(t) self.cmd = t.cmd; self.para = t.para; self.n = t.n end");
  iface.Invoke("OnNativeMessage", TableBuilder().Set("cmd", "c").Set("para", "p").Set("n", 3).Build());
  EXPECT_EQ(table.GetString("cmd") + table.GetString("para"), "cp");
  EXPECT_EQ(table.GetNumber("n"), 3);
}

TEST_F(BridgeTest, NativeErrorInsideLuaCallInsideNative) {
  // C++ → Lua → C++ (throws) → back to Lua → back to C++: the message survives both crossings.
  Eval("function Outer() w:Throw() end");
  try {
    CallFunction(LuaRef::Global("Outer"));
    ADD_FAILURE();
  } catch (const LuaError& e) {
    EXPECT_NE(e.message().find("native failure"), std::string::npos);
  }
  EXPECT_EQ(lua_gettop(L), 0) << "the stack is balanced after errors";
}

TEST_F(BridgeTest, LuaCoroutineTasks) {
  engine::World::Get().SetClock(engine::ClockMode::Virtual, 0.1);
  Eval(R"(
    steps = {}
    CS.Engine.Coroutine.Start(function()
      steps[#steps + 1] = CS.Engine.Time.frameCount
      coroutine.yield()
      steps[#steps + 1] = CS.Engine.Time.frameCount
      coroutine.yield(0.35)
      steps[#steps + 1] = CS.Engine.Time.frameCount
      coroutine.yield(CS.Engine.WaitForEndOfFrame())
      steps[#steps + 1] = -1
    end)
  )");
  int64_t f0 = engine::Time::frameCount();
  for (int i = 0; i < 6; ++i) engine::World::Get().RunFrame();
  EXPECT_EQ(Eval("return #steps"), "4");
  EXPECT_EQ(Eval("return steps[2] - steps[1]"), "1");
  EXPECT_EQ(Eval("return steps[3] - steps[2]"), "4");
  EXPECT_EQ(Eval("return steps[1]"), std::to_string(f0));
}

namespace quen::lua {
namespace {

// The stack check is on in the sanitizer build: a block that leaves a value behind stops there.
TEST(StackGuard, AnUnbalancedBlockStopsTheRunWhereChecksAreOn) {
  engine::Runtime run;
  lua_State* L = LuaEnv::Get().L();
  {
    QUEN_LUA_BALANCE(L, 1);
    lua_pushnil(L);
  }
  lua_pop(L, 1);
#ifdef QUEN_LUA_STACK_CHECKS
  EXPECT_DEATH(
      {
        QUEN_LUA_BALANCE(L, 0);
        lua_pushnil(L);
      },
      "");
#endif
}

}  // namespace
}  // namespace quen::lua
