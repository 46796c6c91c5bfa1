-- The lobby: logs in to the game server, joins a slot room, spins three times, then makes sure the
-- slot's skin package is downloaded.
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
    Demo.finished = true
  end)
  dm:UFailed("+", function()
    log("skin %s failed to download", dm:GetCurrentPackageName())
    Demo.finished = true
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
end

function Lobby.OnOpen(self, ...)
  log("OnOpen")
  if not Demo.online then
    log("offline: no game server to talk to")
    self.status.text = "Offline: no game server to talk to"
    Demo.finished = true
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
    end
  end
  local host = CS.Vornic.Settings.GetString("Demo", "GameServerHost", "127.0.0.1")
  local port = CS.Vornic.Settings.GetInt("Demo", "GameServerPort", 9933)
  log("connecting to the game server at %s:%d", host, port)
  client:ConnectToServer(0, host, port, false)
end

function Lobby.OnClose(self)
  log("OnClose")
end

return Lobby
