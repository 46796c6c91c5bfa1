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

-- Facebook and analytics: log in (headless, the settings answer the login dialog), show who plays
-- and which friends play too, and report the login, a purchase and a level-up.
Demo.socialDone = not Demo.online
if Demo.online then
  local social = function(fmt, ...) print("[Social] " .. fmt:format(...)) end
  local fb = CS.FacebookManager_quen.Instance()
  local product = "com.quen.casino.2000000chips"
  FacebookManager = {}
  function FacebookManager:OnInit()
    social("Facebook is ready; logging in")
    fb:Login()
  end
  function FacebookManager:OnLoginResult(t)
    social("login: %s %s", t.status, t.result)
    if t.status ~= "Success" then
      Demo.socialDone = true
      return
    end
    CS.FirebaseManager_quen.Instance:AnalyticsLogin("facebook")
    CS.GameUtil_quen.SendAFEvent("af_login", "facebook")
    fb:GetProfile("id,name")
  end
  function FacebookManager:OnGetProfile(t)
    social("playing as %s (Facebook id %s)", tostring(t.name), tostring(t.id))
    fb:GetInstalledFriend("")
  end
  function FacebookManager:OnGetInstalledFriends(friends)
    local names = {}
    for _, name in pairs(friends) do names[#names + 1] = name end
    table.sort(names)
    social("%d friends play, among them %s", #names, table.concat(names, ", ", 1, math.min(5, #names)))
    local firebase = CS.FirebaseManager_quen.Instance
    firebase:AnalyticsPurchase("USD", 4.99, "demo-0001", product)
    fb:LogPurchase(4.99, product)
    CS.GameUtil_quen.SendAFEvent("af_purchase", "4.99")
    firebase:AnalyticsLevel(10)
    CS.GameUtil_quen.SendAFLevelEvent("af_level_achieved", 10)
    social("reported a purchase of %s and level 10", product)
    Demo.socialDone = true
  end
  function FacebookManager:setIdsForBusiness(t) end
  fb:InitSDK()
end

-- Leave once the lobby and the social part say they are done (or after a minute of game time,
-- whatever happens), with the log folder packed on the way out.
CS.Engine.Coroutine.Start(function()
  local waited = 0
  while not (Demo.finished and Demo.socialDone) and waited < 60 do
    coroutine.yield(0.25)
    waited = waited + 0.25
  end
  log(Demo.finished and Demo.socialDone and "demo done" or "demo gave up waiting")
  coroutine.yield(1)  -- time for the last reports to go out
  CS.LogFileMng.UploadLogFiles("demo-logs.zip")
  log("the log folder is packed in LogZip/demo-logs.zip")
  CS.MainController.QuitGame()
end)
