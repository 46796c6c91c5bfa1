-- The "casino" zone as the game's scripts and the test client use it: login with the player
-- variables, the slot lobby and its rooms, spins answered with protobuf payloads, the daily
-- spin, Facebook friends and the heartbeat. Payloads under "m" are hand-encoded protobuf (the
-- schema is net/proto/common.proto); a user whose name starts with "mute" gets no heartbeat
-- answers, so that clients can be tested against a silent server.
local casino = {}

-- ---- protobuf wire helpers (varints of 64-bit integers, negative ones as ten bytes)
local function varint(v)
  local out = {}
  repeat
    local b = v & 0x7f
    v = v >> 7  -- logical shift: a negative value becomes a ten-byte varint
    if v ~= 0 then b = b | 0x80 end
    out[#out + 1] = string.char(b)
  until v == 0
  return table.concat(out)
end

local function field(number, v)
  if v == 0 then return "" end  -- proto3 writes no field at its default
  return string.char(number << 3) .. varint(v)
end

local function packed(number, list)
  if #list == 0 then return "" end
  local body = {}
  for i, v in ipairs(list) do body[i] = varint(v) end
  body = table.concat(body)
  return string.char((number << 3) | 2) .. varint(#body) .. body
end

-- Reads the varints of field 1 (packed or not) from a message; other fields are skipped.
local function readField1(bytes)
  local values, pos = {}, 1
  local function readVarint()
    local v, shift = 0, 0
    while pos <= #bytes do
      local b = bytes:byte(pos)
      pos = pos + 1
      v = v | ((b & 0x7f) << shift)
      if b < 0x80 then return v end
      shift = shift + 7
    end
    error("truncated varint")
  end
  while pos <= #bytes do
    local tag = readVarint()
    local number, wire = tag >> 3, tag & 7
    if wire == 0 then
      local v = readVarint()
      if number == 1 then values[#values + 1] = v end
    elseif wire == 2 then
      local len = readVarint()
      local stop = pos + len
      if number == 1 then
        while pos < stop do values[#values + 1] = readVarint() end
      end
      pos = stop
    else
      error("unsupported wire type " .. wire)
    end
  end
  return values
end

local function ok(payload, extra)
  local t = extra or {}
  t.m = server.bytes(payload or "")
  return t
end

-- ---- players
local chips = {}   -- user name -> chips
local spins = {}   -- user name -> spins played

local function playerVariables(user)
  local vars = { n = "Player " .. user.name, ic = 2.5, vl = 1, cp = chips[user.name] + 0.0 }
  if not user.name:find("^nofb") then vars.fbic = "https://graph.example/" .. user.name .. "/picture" end
  return vars
end

function casino.onLogin(user, params)
  if user.name:find("^banned") then
    return false, "user " .. user.name .. " is not welcome"
  end
  chips[user.name] = chips[user.name] or 10000
  spins[user.name] = 0
  server.setUserVariables(user, playerVariables(user))
  return true, ok(field(1, chips[user.name]), { welcome = "Welcome, " .. user.name })
end

-- Slot rooms in the order they are filled: three small rooms, then halls of 50 (every join and
-- variable change is told to everyone in the room, so no room is made very large).
local slotRooms = { "SlotRoom1", "SlotRoom2", "SlotRoom3" }
for i = 1, 24 do slotRooms[#slotRooms + 1] = "SlotHall" .. i end

local function joinSlotRoom(user)
  local reason
  for _, name in ipairs(slotRooms) do
    local joined, why = server.joinRoom(user, name)
    if joined then return name end
    reason = why
  end
  return nil, reason
end


local handlers = {}

handlers.hb = function(user)
  if not user.name:find("^mute") then server.send(user, "hb", ok("")) end
end

-- The slot lobby: how many slot rooms there are (CommonInteger).
handlers.joinSlots = function(user)
  server.send(user, "joinSlots", ok(field(1, #slotRooms)))
end

handlers.joinSlotsRoom = function(user)
  local name, reason = joinSlotRoom(user)
  if name then
    server.send(user, "joinSlotsRoom", ok(""))
  else
    server.send(user, "joinSlotsRoom", ok("", { c = 1, e = reason }))
  end
end

-- A spin: the bet is the CommonInteger under "m" (100 when absent); every third spin pays three
-- times the bet. The answer is a CommonLongValueChange (change, final chips).
handlers.spin = function(user, params, room)
  local bet = readField1(params.m or "")[1] or 100
  spins[user.name] = spins[user.name] + 1
  local change = (spins[user.name] % 3 == 0) and 2 * bet or -bet
  chips[user.name] = chips[user.name] + change
  server.setUserVariables(user, { cp = chips[user.name] + 0.0 })
  server.send(user, "spin", ok(field(1, change) .. field(2, chips[user.name])), room)
end

-- The daily bonus: a CommonLong of 1000 chips. The client always sends a payload (an empty
-- CommonInteger when the script gave none).
handlers.dailySpin = function(user, params)
  if params.m == nil then
    server.send(user, "dailySpin", ok("", { c = 400, e = "dailySpin without m" }))
    return
  end
  chips[user.name] = chips[user.name] + 1000
  server.send(user, "dailySpin", ok(field(1, 1000)))
end

-- Friends by Facebook id: the ids asked for, in order, as a CommonLongList.
handlers.getUserInfoByFacebookIds = function(user, params)
  server.send(user, "getUserInfoByFacebookIds", ok(packed(1, readField1(params.m or ""))))
end

-- Chip packs bought in the store. The client sends the store's purchase data ("purchaseData",
-- Google Play's purchase JSON) and its "dataSignature"; a purchase is credited once, by its
-- token, and asked again it is answered with no change (the client may deliver it again after a
-- restart). The development server does not hold the store's signing key, so it checks the
-- purchase's shape, not its signature.
local packs = { ["com.quen.casino.chips_small"] = 50000, ["com.quen.casino.chips_big"] = 250000 }
local credited = {}  -- purchase token -> true

local function jsonText(data, key) return data:match('"' .. key .. '"%s*:%s*"([^"]*)"') end

handlers.purchase = function(user, params)
  local data = params.purchaseData or ""
  local product, token = jsonText(data, "productId"), jsonText(data, "purchaseToken")
  local state = data:match('"purchaseState"%s*:%s*(%d+)')
  if not packs[product] or not token or state ~= "0" or (params.dataSignature or "") == "" then
    server.send(user, "purchase", ok("", { c = 400, e = "not a paid chip pack purchase" }))
    return
  end
  local change = 0
  if not credited[token] then
    credited[token] = true
    change = packs[product]
    chips[user.name] = chips[user.name] + change
    server.setUserVariables(user, { cp = chips[user.name] + 0.0 })
  end
  server.send(user, "purchase", ok(field(1, change) .. field(2, chips[user.name])))
end

-- The reward of a watched video: 500 chips.
handlers.adBonus = function(user)
  chips[user.name] = chips[user.name] + 500
  server.setUserVariables(user, { cp = chips[user.name] + 0.0 })
  server.send(user, "adBonus", ok(field(1, 500) .. field(2, chips[user.name])))
end

-- Test aids: three answers in one go; the request's own payload and "i" back; a room variable.
handlers.burst = function(user)
  for i = 1, 3 do server.send(user, "burst" .. i, ok(field(1, i))) end
end

handlers.echo = function(user, params, room)
  server.send(user, "echo", ok(params.m, { i = params.i or 0, msg = params.msg }), room)
end

handlers.setJackpot = function(user, params, room)
  if room then server.setRoomVariables(room, { jackpot = params.value or 0.0 }) end
  server.send(user, "setJackpot", ok(""), room)
end

function casino.onRequest(user, cmd, params, room)
  local handler = handlers[cmd]
  if handler then
    handler(user, params, room)
  else
    server.send(user, cmd, ok("", { c = 404, e = "unknown command " .. cmd }), room)
  end
end

return casino
