// The tween layer as scripts reach it: CS.Engine.Tweening.
#include <gtest/gtest.h>

#include "lua/lua_layer_types.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "tests/support/lua_eval.h"
#include "tests/tween/tween_fixture.h"

namespace quen::test {
namespace {

// Joins the Lua layer's types to the tween types, so that one run has both the CS tables and the
// tweens reached through them. The function-local static is built on the first call and lives on,
// so the returned reference stays valid.
const engine::TypeTable& ScriptTweenTypes() {
  static const engine::TypeTable table{"tween-script-test", {&Vornkit::LuaLayerTypes, &engine::tween::TweenTypes}, {}};
  return table;
}

class TweenScriptTest : public TweenTest {
 protected:
  // The Lua names are globals because a later Eval is a separate chunk and could not see locals.
  // `go` is a second object, not the fixture's go_.
  TweenScriptTest() : TweenTest(&ScriptTweenTypes) {
    EvalLua(R"(
      T = CS.Engine.Tweening
      V3, Color = CS.Engine.Vector3, CS.Engine.Color
      go = CS.Engine.GameObject("Lua")
      heard = {}
    )");
  }
  static std::string Eval(const std::string& code) { return EvalLua(code); }
  // The error a piece of Lua raises (empty when it raises none).
  static std::string ErrorOf(const std::string& code) {
    try {
      EvalLua(code);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
};

TEST_F(TweenScriptTest, ScriptsChainSettingsAndHearCallbacks) {
  // `tw` is looked up when the completion callback runs, by which time the assignment is done. The
  // tween reads as inactive already at that moment, hence "complete false".
  Eval(R"(
    tw = T.Tweens.LocalMove(go.transform, V3(10, 0, 0), 1):SetEase("Linear"):SetLoops(2, T.LoopType.Yoyo)
    tw:OnStart(function() heard[#heard + 1] = "start" end)
      :OnComplete(function() heard[#heard + 1] = "complete " .. tostring(tw.isActive) end)
  )");
  // Ten frames of 0.1 s finish the first 1 s leg at x = 10; the next ten play the yoyo back to 0.
  Frames(10);
  EXPECT_EQ(Eval("return go.transform.localPosition.x"), "10.0");
  Frames(10);
  EXPECT_EQ(Eval("return go.transform.localPosition.x"), "0.0");
  EXPECT_EQ(Eval("return table.concat(heard, ', ')"), "start, complete false");
  EXPECT_EQ(Eval("return tostring(tw.isComplete) .. ' ' .. tw.completedLoops"), "true 2");
}

TEST_F(TweenScriptTest, SequencesFloatsKillsAndTheTimeScale) {
  Eval(R"(
    img = go:AddComponent(CS.Engine.UI.Image)
    last = nil
    seq = T.Sequence()
    seq:Append(T.Tweens.ColorTo(img, Color(1, 0, 0, 1), 0.5):From({r = 0, g = 0, b = 1, a = 1}):SetEase(T.Ease.Linear))
       :AppendCallback(function() heard[#heard + 1] = "red" end)
       :Append(T.Tweens.To(function(v) last = v end, 0, 1, 0.5))
    T.Tweens.timeScale = 0.5
  )");
  // Half speed turns 0.5 s of frames into 0.25 s, the middle of the 0.5 s change from blue to red,
  // so both channels read 0.50.
  Frames(5);
  EXPECT_EQ(Eval("return string.format('%.2f %.2f', img.color.r, img.color.b)"), "0.50 0.50");
  EXPECT_EQ(Eval("T.Tweens.timeScale = -1; return T.Tweens.timeScale"), "0.0");
  Frames(5);
  EXPECT_EQ(Eval("return string.format('%.2f', img.color.r)"), "0.50");
  Eval("T.Tweens.timeScale = 1");
  // 0.25 s of the colour and 0.5 s of the float remain, which 1 s at full speed covers.
  Frames(10);
  EXPECT_EQ(Eval("return tostring(last) .. ' ' .. table.concat(heard, ',')"), "1.0 red");
  // Kill by target, through the scene object.
  Eval("spin = T.Tweens.LocalRotate(go.transform, V3(0, 0, -360), 2, T.RotateMode.LocalAxisAdd):SetLoops(-1)");
  // Endless loops do not run out, so the inactive state below comes from the kill. The count of 1
  // shows that the scene object stands for its transform's tween.
  Frames(2);
  EXPECT_EQ(Eval("return T.Tweens.Kill(go)"), "1");
  EXPECT_EQ(Eval("return tostring(spin.isActive) .. ' ' .. T.Tweens.activeCount"), "false 0");
}

TEST_F(TweenScriptTest, BadScriptInputIsAClearError) {
  EXPECT_NE(ErrorOf("T.Tweens.LocalMove(go.transform, V3(1, 0, 0), 1):SetEase('Bouncy')").find(
                "no easing curve is named 'Bouncy' (there are Linear, InSine"),
            std::string::npos);
  EXPECT_NE(ErrorOf("T.Tweens.Fade(go:AddComponent(CS.Engine.UI.Image), 1, -0.5)").find("Fade: the duration"),
            std::string::npos);
  EXPECT_NE(ErrorOf("T.Tweens.LocalMove(go.transform, V3(0/0, 0, 0), 1)").find("is not a number"), std::string::npos);
  EXPECT_NE(ErrorOf("T.Tweens.LocalMove(nil, V3(1, 0, 0), 1)").find("no target"), std::string::npos);
  EXPECT_NE(ErrorOf("T.Tweens.LocalMove(go.transform, V3(1, 0, 0), 1):From(5)").find("'From' (Vector3 expected"),
            std::string::npos);
  EXPECT_NE(ErrorOf("T.Tweens.LocalMove(go.transform, V3(1, 0, 0), 1):SetEase(1000)").find("1000 is no easing curve"),
            std::string::npos);
  // A script callback that fails is logged and ends its own tween; the others go on.
  log::Capture log;
  Eval(R"(
    bad = T.Tweens.LocalMove(go.transform, V3(1, 0, 0), 1):OnUpdate(function() error("boom in a tween") end)
    good = T.Tweens.LocalScale(go.transform, V3(2, 2, 2), 0.5)
  )");
  // 0.6 s is past the end of `good` but short of the 1 s of `bad`, so `bad` is inactive because of
  // its error and not because it ran out.
  Frames(6);
  EXPECT_TRUE(log.Contains(log::Level::Error, "boom in a tween"));
  EXPECT_EQ(Eval("return tostring(bad.isActive) .. ' ' .. tostring(good.isComplete)"), "false true");
}

}  // namespace
}  // namespace quen::test
