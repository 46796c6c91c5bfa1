-- The start script: the shell runs it once the Lua module initialises, before the first window opens.
local log = function(fmt, ...) print("[Init] " .. fmt:format(...)) end
log("scripts are running: Lua module ready at frame %d", CS.Engine.Time.frameCount)

-- The global table native code talks to.
MainController = {}
function MainController:OnNativeMessage(msg)
  log("native message %s (%s)", msg.cmd, msg.para)
end
local mc = CS.MainController.Instance
mc:initLuaMono()
mc:DispatchEventToLua("Hello", "from the scripts, through the shell")

-- What the windows share.
Demo = {
  online = CS.Vornic.Settings.Has("Demo", "GameServerPort"),
  configsReady = false,
}

-- The three configuration files: fetched once, then read from the persistent data folder.
local function exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

local configs = {
  { path = mc.ServerConfigFilePath, url = mc.ConfigDownloadUrl, event = "NetServerConfigLoadEvent" },
  { path = mc.GameConfigFilePath, url = mc.GameConfigDownloadUrl, event = "NetGameConfigLoadEvent" },
  { path = mc.CollectionConfigFilePath, url = mc.CollectionConfigDownloadUrl, event = "NetCollectionConfigLoadEvent" },
}
local pending = 0
for _, c in ipairs(configs) do
  if exists(c.path) then
    log("configuration %s is already here", c.path:match("[^/]+$"))
  elseif Demo.online then
    pending = pending + 1
    mc[c.event](mc, "+", function()
      pending = pending - 1
      log("downloaded %s (%d to go)", c.path:match("[^/]+$"), pending)
      if pending == 0 then Demo.configsReady = true end
    end)
    mc:DownLoadConfig(c.url, "")
  end
end
if pending == 0 then Demo.configsReady = true end

-- Leave once the lobby says it is done (or after a minute of game time, whatever happens).
CS.Engine.Coroutine.Start(function()
  local waited = 0
  while not Demo.finished and waited < 60 do
    coroutine.yield(0.25)
    waited = waited + 0.25
  end
  log(Demo.finished and "demo done" or "demo gave up waiting")
  CS.MainController.QuitGame()
end)
