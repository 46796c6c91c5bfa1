-- The login window: a Lua window bound to the template UI/LoginScene_quen from its archive.
local log = function(fmt, ...) print("[LoginScene_quen] " .. fmt:format(...)) end
local LoginScene = {}

function LoginScene.new(controller)
  return setmetatable({}, { __index = LoginScene })
end

-- Every binding pass makes a fresh table with "new" and runs "OnInit" on it, so nothing that must
-- happen once can hang on the table. The click handler is one function of the script, added when
-- the window opens and removed when it closes: one listener while the window is open.
local controller
local function onStartClicked()
  log("start was clicked: opening the lobby, closing the login window")
  -- How many times the player has started, kept in the settings store.
  local prefs = CS.Engine.PlayerPrefs
  prefs.SetInt("StartClicks", prefs.GetInt("StartClicks", 0) + 1)
  controller:OpenWindow("Lobby")
  controller:CloseWindow(nil)
end

function LoginScene.OnInit(self, ctrl)
  log("OnInit: outlets title=%q, start=%s, panel=%s", self.title.text, self.start.gameObject.name, self.panel.name)
  -- The logo and the button come from the window's sprite sheet among the built-in resources.
  local sheet = CS.TexturePackerLoader_quen.getInstance()
  self.logo.sprite = sheet:LoadAtlasSprite("UI/LoginAtlas", "logo")
  self.startImage.sprite = sheet:LoadAtlasSprite("UI/LoginAtlas", "button")
end

function LoginScene.OnOpen(self, ...)
  local args = { ... }
  log("OnOpen with %d argument(s): %s", #args, table.concat(args, ", "))
  controller = self.Controller
  self.start:onClick("+", onStartClicked)
  -- Headless, the player's tap is injected once the configuration is in.
  CS.Engine.Coroutine.Start(function()
    while not Demo.configsReady do coroutine.yield() end
    coroutine.yield(0.5)
    log("injecting a click on the start button")
    CS.Engine.EventSystems.EventSystem.current:InjectClick({ x = 0, y = 0 })
  end)
end

function LoginScene.OnClose(self)
  log("OnClose")
  self.start:onClick("-", onStartClicked)
end

return LoginScene
