-- The lobby: logs in to the game server, joins a slot room, spins three times, makes sure the
-- slot's skin package is downloaded, then opens the shop to buy a chip pack, watches a rewarded
-- video for a bonus, and leaves, which schedules a reminder.
local log = function(fmt, ...) print("[Lobby] " .. fmt:format(...)) end
local pb = require "pb"
local protoc = require "protoc"
-- The messages of the shared schema this window uses.
assert(protoc:load [[
  syntax = "proto3";
  message CommonInteger { int32 value = 1; }
  message CommonLongValueChange { int64 changeValue = 1; int64 finalValue = 2; }
]])

local Lobby = {}
local client = CS.GameServiceClient_quen.Instance
local SFSObject = CS.Sfs2X.Entities.Data.SFSObject
local REMINDER_HOURS = 8

-- Answers of the game server other windows wait for, by command.
Demo.handlers = Demo.handlers or {}

local function leave(self)
  log("leaving the lobby")
  self.controller:CloseWindow(nil)
end

-- A rewarded video: shown once one is available; a watched one earns a bonus from the server.
local function watchAd(self)
  local ads = CS.RewardAdManager_quen.Instance
  local shown, rewarded = false, false
  ads:RewardAdAvailabilityChangedEvent("+", function()
    if shown or not ads:isRewardedVideoAvailable() then return end
    shown = true
    log("a rewarded video is available: showing it")
    ads:showRewardedVideo()
  end)
  ads:AdStartEvent("+", function() log("the video is on screen") end)
  ads:RewardAdRewardedEvent("+", function()
    rewarded = true
    log("the video was watched to the end")
  end)
  ads:CloseRewardAdEvent("+", function()
    log("the video was closed")
    if rewarded and Demo.online then
      log("asking the game server for the bonus")
      client:SendExMessage("adBonus", SFSObject.NewInstance(), false)
    else
      leave(self)
    end
  end)
  Demo.handlers.adBonus = function(t)
    local change = pb.decode("CommonLongValueChange", t.data)
    log("bonus: %+d chips, %d in all", change.changeValue, change.finalValue)
    Demo.showChips(change.finalValue)
    leave(self)
  end
  ads:InitRewardSDK()
end

local function openShop(self)
  Demo.afterShop = function() watchAd(self) end
  self.controller:OpenWindow("Shop")
end

-- The slot icons come in the skin package as a sprite sheet (icons.png + icons.tpsheet).
local function showIcons(self)
  local loader = CS.TexturePackerLoader_quen.getInstance()
  local path = "icons"
  local ok, err = pcall(function() loader:LoadSpritePackFromDownloadPath(path, false) end)
  if not ok then
    log("no slot icons: %s", tostring(err))
    return
  end
  local sheet = loader.m_pAtlasDic[path]
  for i = 1, 6 do
    local image = self["icon" .. i]
    image.sprite = sheet[i]
    image.color = CS.Engine.Color(1, 1, 1, 1)
  end
  log("slot icons: %d from the downloaded sheet", #sheet)
end

local function downloadSkin(self)
  local dm = CS.DownloadMng_quen.getInstance()
  dm.PackageServerUrl = CS.Vornic.Settings.GetString("Demo", "PackageServer", dm.PackageServerUrl)
  local lastShown = -1
  dm:UProgress("+", function()
    local percent = math.floor(dm:GetCurrentProgress() * 100)
    if percent ~= lastShown then
      lastShown = percent
      log("downloading skin %s: %3d%%", dm:GetCurrentPackageName(), percent)
    end
  end)
  dm:UCompleted("+", function()
    log("skin %s is ready", dm:GetCurrentPackageName())
    self.status.text = "Skin " .. dm:GetCurrentPackageName() .. " is ready"
    showIcons(self)
    openShop(self)
  end)
  dm:UFailed("+", function()
    log("skin %s failed to download", dm:GetCurrentPackageName())
    openShop(self)
  end)
  dm:AddDownload("fruit", "1.0", true)
end

local function spin()
  local o = SFSObject.NewInstance()
  o:PutByteArray("m", pb.encode("CommonInteger", { value = 25 }))
  client:SendExMessage("spin", o, true)
end

function Lobby.OnInit(self, controller)
  log("OnInit")
  self.controller = controller
  Demo.showChips = function(chips) self.chips.text = tostring(chips) end
end

function Lobby.OnOpen(self, ...)
  log("OnOpen")
  if not Demo.online then
    log("offline: no game server to talk to")
    self.status.text = "Offline: no game server to talk to"
    watchAd(self)
    return
  end
  local spins = 0
  GameServiceClient = {}
  function GameServiceClient.OnReceiveReponse(_, t)
    if t.cmd == "Connect" then
      log("connect: %s", tostring(t.status))
      if t.status == "Success" then client:RequestLogin("demo", "", "casino", SFSObject.NewInstance()) end
    elseif t.cmd == "Login" then
      if t.status == "Success" then
        local chips = pb.decode("CommonInteger", t.data).value
        log("logged in as demo with %d chips", chips)
        self.chips.text = tostring(chips)
        self.status.text = "Logged in as demo"
        client:SendExMessage("joinSlotsRoom", SFSObject.NewInstance(), false)
      else
        log("login failed: %s", tostring(t.errormsg or t.status))
        Demo.finished = true
      end
    elseif t.cmd == "joinSlotsRoom" then
      log("joined slot room %s", client:GetRoomInfo().Name)
      spin()
    elseif t.cmd == "spin" then
      local change = pb.decode("CommonLongValueChange", t.data)
      spins = spins + 1
      self.chips.text = tostring(change.finalValue)
      self.status.text = ("Spin %d: %+d chips"):format(spins, change.changeValue)
      log("spin %d: %+d chips, %d in all", spins, change.changeValue, change.finalValue)
      if spins < 3 then spin() else downloadSkin(self) end
    elseif Demo.handlers[t.cmd] then
      Demo.handlers[t.cmd](t)
    end
  end
  local host = CS.Vornic.Settings.GetString("Demo", "GameServerHost", "127.0.0.1")
  local port = CS.Vornic.Settings.GetInt("Demo", "GameServerPort", 9933)
  log("connecting to the game server at %s:%d", host, port)
  client:ConnectToServer(0, host, port, false)
end

-- Leaving the lobby schedules a reminder to come back.
function Lobby.OnClose(self)
  log("OnClose")
  local at = os.time() + REMINDER_HOURS * 3600
  CS.GameUtil_quen.AddNotification("Your chips are waiting", "Come back for your daily bonus", at)
  log("a reminder is scheduled for %s", os.date("%Y-%m-%d %H:%M", at))
  Demo.finished = true
end

return Lobby
