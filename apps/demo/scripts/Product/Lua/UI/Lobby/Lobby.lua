-- The lobby: shows the player's picture from the content server (through the web-picture cache),
-- logs in to the game server and joins a slot room (its music starts). Its game list turns its
-- pages on its own and can be dragged; a tap on the spin button spins once (a spin sound each), a
-- long press starts auto-spin, and every win shows a skeleton animation and a burst of sparks and
-- pours coins along curved paths into the chip counter. Headless, the player's hands are played as
-- pointer gestures: a drag of the game list, then a long press on spin. After three spins the
-- slot's skin package is downloaded, the shop sells a chip pack, a rewarded video earns a bonus,
-- and leaving schedules a reminder.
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
local AUTO_SPINS = 3
local Vector3 = CS.Engine.Vector3
local Color = CS.Engine.Color
local Tweens = CS.Engine.Tweening.Tweens
local LoopType = CS.Engine.Tweening.LoopType
local atlas = CS.TexturePackerLoader_quen.getInstance()
local function sprite(name) return atlas:LoadAtlasSprite("UI/LobbyAtlas", name) end

-- Answers of the game server other windows wait for, by command.
Demo.handlers = Demo.handlers or {}

-- The game list: one dot lit for the page on show.
local function showPage(self, page)
  for i = 1, 4 do
    self["dot" .. i].color = i == page + 1 and Color(0.95, 0.77, 0.25, 1) or Color(1, 1, 1, 0.33)
  end
end

-- Coins from the spin button to the chip counter, each on a cubic Bézier path of its own (two
-- control points thrown up and out), turning as they fly; the counter counts up as they land and
-- `done` runs after the last. The tweens are the coins' own: closing the window ends them.
local function coinShower(self, from, to, count, done)
  local frames = {}
  for k = 0, 5 do frames[#frames + 1] = sprite("coin" .. k) end
  local a = self.spin.transform.localPosition
  local b = self.chipsCoin.transform.localPosition
  local landed = 0
  for i = 1, count do
    local coin = CS.Engine.GameObject("Coin" .. i)
    coin:AddComponent(CS.Engine.RectTransform)
    coin.transform:SetParent(self.coins, false)
    coin.transform.localPosition = a
    local image = coin:AddComponent(CS.Engine.UI.Image)
    image.raycastTarget = false
    local flip = coin:AddComponent(CS.FrameAnimation_quen)
    flip.interval = 0.05
    flip.isLoop = true
    flip:setFrameList(frames)
    local spread = (i - 1) / math.max(1, count - 1) - 0.5  -- -0.5 … 0.5 across the shower
    local c1 = Vector3(a.x - 120 + spread * 500, a.y + 260 + (i % 3) * 60, 0)
    local c2 = Vector3(b.x + spread * 360, b.y - 220, 0)
    local path = CS.BezierUtils_quen.GetBeizerList2(a, c1, c2, b, 48)
    Tweens.To(function(v)
      coin.transform.localPosition = path[math.max(1, math.ceil(v * #path))]
    end, 0, 1, 0.9):SetEase("InQuad"):SetDelay((i - 1) * 0.06):SetTarget(coin):OnComplete(function()
      CS.Engine.Object.Destroy(coin)
      landed = landed + 1
      self.chips.text = tostring(math.floor(from + (to - from) * landed / count + 0.5))
      if landed == count then
        Tweens.LocalScale(self.chipsCoin.transform, Vector3(1.3, 1.3, 1), 0.12):SetLoops(2, LoopType.Yoyo)
        done()
      end
    end)
  end
end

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
    local prefs = CS.Engine.PlayerPrefs
    prefs.SetInt("VideosWatched", prefs.GetInt("VideosWatched", 0) + 1)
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
    coinShower(self, change.finalValue - change.changeValue, change.finalValue, 14, function() leave(self) end)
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

-- Auto-spin: AUTO_SPINS spins, one after the other once each shower has landed; the skin
-- download follows.
local function startAutoSpin(self)
  if self.autoSpinsLeft then return end
  log("a long press on spin: auto-spin for %d spins", AUTO_SPINS)
  self.autoSpinsLeft = AUTO_SPINS
  self.spinLabel.text = "AUTO"
  self.autoSpinsLeft = self.autoSpinsLeft - 1
  spin()
end

local function afterSpin(self)
  if not self.autoSpinsLeft then
    self.spinBusy = false
  elseif self.autoSpinsLeft > 0 then
    self.autoSpinsLeft = self.autoSpinsLeft - 1
    spin()
  else
    self.autoSpinsLeft = nil
    self.spinLabel.text = "SPIN"
    self.spin.interactable = false
    downloadSkin(self)
  end
end

-- The player's hands, headless: a drag of the game list by most of a page to the left (the view
-- snaps to the next page), then a press on spin held for 1.5 seconds (a long press: auto-spin).
local function playTheHands(self)
  local events = CS.Engine.EventSystems.EventSystem.current
  local games = self.games.transform
  local at = games:TransformPoint(Vector3(200, 0, 0))
  local to = games:TransformPoint(Vector3(-300, 0, 0))
  log("dragging the game list")
  events:Play(CS.Engine.EventSystems.PointerGesture()
    :Down({ x = at.x, y = at.y }):MoveTo({ x = to.x, y = to.y }, 20):Wait(2):Up():Wait(60))
  local button = self.spin.transform.position
  log("pressing spin and holding it")
  events:Play(CS.Engine.EventSystems.PointerGesture()
    :Down({ x = button.x, y = button.y }):Wait(90):Up())
end

function Lobby.OnInit(self, controller)
  log("OnInit")
  self.controller = controller
  Demo.showChips = function(chips) self.chips.text = tostring(chips) end
  -- The art comes from the window's sprite sheet among the built-in resources.
  for i, name in ipairs({ "game_fruit", "game_blackjack", "game_roulette", "game_baccarat" }) do
    self["game" .. i].sprite = sprite(name)
  end
  self.spinImage.sprite = sprite("spin")
  self.glow.sprite = sprite("glow")
  self.glow.color = Color(1, 1, 1, 1)
  self.chipsCoin.sprite = sprite("coin0")
  self.chipsCoin.color = Color(1, 1, 1, 1)
end

-- The window's listeners: added when it opens, removed when it closes (one of each while open).
local listeners = {}

local function listen(self)
  listeners.page = function(page)
    showPage(self, page)
    log("game list: page %d", page + 1)
  end
  listeners.click = function()
    if not Demo.online then
      self.status.text = "Offline: spins need the game server"
    elseif not self.inRoom or self.autoSpinsLeft or self.spinBusy then
      return
    else
      self.spinBusy = true
      spin()
    end
  end
  listeners.hold = function()
    if Demo.online and self.inRoom then startAutoSpin(self) end
  end
  self.games.OnPageChanged = listeners.page
  self.spin:PointClick("+", listeners.click)
  self.spin:PointHold("+", listeners.hold)
  self.games:pageTo(0)
end

function Lobby.OnOpen(self, ...)
  log("OnOpen")
  listen(self)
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
      self.inRoom = true
      self.status.text = "Tap SPIN, or hold it for auto-spin"
      playTheHands(self)
    elseif t.cmd == "spin" then
      local change = pb.decode("CommonLongValueChange", t.data)
      spins = spins + 1
      self.status.text = ("Spin %d: %+d chips"):format(spins, change.changeValue)
      log("spin %d: %+d chips, %d in all", spins, change.changeValue, change.finalValue)
      if change.changeValue > 0 then
        showWin(self, change.changeValue)
        local coins = math.max(6, math.min(14, change.changeValue // 5))
        log("a win: %d coins fly to the counter", coins)
        coinShower(self, change.finalValue - change.changeValue, change.finalValue, coins, function()
          afterSpin(self)
        end)
      else
        self.chips.text = tostring(change.finalValue)
        Tweens.DelayedCall(0.4, function() afterSpin(self) end):SetTarget(self.spin)
      end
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
  self.games.OnPageChanged = nil
  self.spin:PointClick("-", listeners.click)
  self.spin:PointHold("-", listeners.hold)
  local at = os.time() + REMINDER_HOURS * 3600
  CS.GameUtil_quen.AddNotification("Your chips are waiting", "Come back for your daily bonus", at)
  log("a reminder is scheduled for %s", os.date("%Y-%m-%d %H:%M", at))
  Demo.finished = true
end

return Lobby
