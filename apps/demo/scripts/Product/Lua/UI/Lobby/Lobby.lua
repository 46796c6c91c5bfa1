-- The lobby: shows the player's picture from the content server (through the web-picture cache),
-- logs in to the game server, joins a slot room (its music starts), spins three times (a spin
-- sound each; a win shows a skeleton animation and a burst of sparks), makes sure the slot's skin
-- package is downloaded, then opens the shop to buy a chip pack, watches a rewarded video for a
-- bonus, and leaves, which schedules a reminder.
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

-- The player's picture: fetched once into the image cache, then shown from it (fading in).
local function showAvatar(self)
  local web = CS.WebImageManager_quen.Instance
  local url = CS.Vornic.Settings.GetString("Quen.Net", "ConfigServer", "") .. "/avatars/demo.png"
  local atOnce = true  -- a cached picture calls back within the call
  web:startDownloadWebImage(url, function(u, err)
    if err then
      log("no player picture: %s", err)
      return
    end
    log(atOnce and "player picture already in the image cache" or "player picture fetched from the content server")
    web:SetAsyncImage(u, self.avatar, false)
  end)
  atOnce = false
end

-- A win: the coin pops and its rays spin out, sparks fly; both are placed on the win spot.
local function showWin(self, chips)
  local spine = CS.SkeletonCacheManager_quen.getInstance():NewSkeletonAnimationWithData("Spine/win", false)
  spine.transform:SetParent(self.winSpot, false)
  spine.transform.localScale = CS.Engine.Vector3(1.6, 1.6, 1)
  local state = spine.AnimationState
  state:Event("+", function(_, e) log("win animation: %s", e.Name) end)
  state:SetAnimation(0, "win", false)
  state:AddAnimation(0, "idle", true, 0)
  local burst = CS.ParticleCacheManager_quen.getInstance():NewParticle("Effects/winBurst")
  burst.transform:SetParent(self.winSpot, false)
  local sparks = burst:GetComponent("ParticleSystem")
  log("a win of %d chips: the skeleton plays %s", chips, state:GetCurrent(0).AnimationName)
  CS.Engine.Coroutine.Start(function()
    for _ = 1, 5 do coroutine.yield() end
    log("win sparks in the air: %d", sparks.particleCount)
  end)
end

local function spin()
  CS.SoundManager_quen.Instance:playMusicEffect("Sound/spin", false, 1)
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
  showAvatar(self)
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
      local sound = CS.SoundManager_quen.Instance
      sound:playMusicBackground("Sound/bgm", true)
      log("slot room music playing: %s", tostring(sound:isBackgroundMusicPlaying()))
      spin()
    elseif t.cmd == "spin" then
      local change = pb.decode("CommonLongValueChange", t.data)
      spins = spins + 1
      self.chips.text = tostring(change.finalValue)
      self.status.text = ("Spin %d: %+d chips"):format(spins, change.changeValue)
      log("spin %d: %+d chips, %d in all", spins, change.changeValue, change.finalValue)
      if change.changeValue > 0 then showWin(self, change.changeValue) end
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
  CS.SoundManager_quen.Instance:stopMusicBackground()
  local at = os.time() + REMINDER_HOURS * 3600
  CS.GameUtil_quen.AddNotification("Your chips are waiting", "Come back for your daily bonus", at)
  log("a reminder is scheduled for %s", os.date("%Y-%m-%d %H:%M", at))
  Demo.finished = true
end

return Lobby
