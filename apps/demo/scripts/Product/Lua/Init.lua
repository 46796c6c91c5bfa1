-- The start script: the shell runs it once the Lua module initialises, before the first window opens.
print("[Init] scripts are running: Lua module ready, frame " .. CS.Engine.Time.frameCount)

-- The global table native code talks to.
MainController = {}
function MainController:OnNativeMessage(msg)
  print(("[Init] native message %s (%s)"):format(msg.cmd, msg.para))
end
CS.MainController.Instance:initLuaMono()
CS.MainController.Instance:DispatchEventToLua("Hello", "from the scripts, through the shell")

-- Every window the module opens is reported here, with the arguments it was opened with.
local UIModule = CS.Vornic.UI.UIModule
UIModule.OnOpenEvent = function(ui)
  local state = UIModule.Instance:_GetUIState(ui.UIName)
  local args = {}
  for i, v in ipairs(state.OpenArgs) do args[i] = tostring(v) end
  print(("[Init] window '%s' opened with: %s"):format(ui.UIName, table.concat(args, ", ")))
  local login = CS.Vornkit.LuaModule.Instance:Import("UI.LoginScene_quen.LoginScene_quen")
  login.OnOpen(ui, state.OpenArgs)
end

-- Leave after a second of game time: the demo is headless.
CS.Engine.Coroutine.Start(function()
  while not UIModule.Instance:IsOpen("LoginScene_quen") do coroutine.yield() end
  coroutine.yield(1)
  print("[Init] demo done")
  CS.MainController.QuitGame()
end)
