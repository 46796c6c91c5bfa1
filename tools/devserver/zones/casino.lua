-- The "casino" zone extension of the development server: a trivial stand-in for the game's
-- server side. Payloads travel under "m" as byte arrays (server.bytes); "i" is an integer sent
-- along; "c" and "e" carry an error code and text back.
local casino = {}

function casino.onLogin(user, params)
  if user.name:find("^banned") then
    return false, "user " .. user.name .. " is not welcome"
  end
  server.setUserVariables(user, { n = user.name, ic = 1.0, vl = 1, cp = 10000.0 })
  return true, { m = server.bytes(""), welcome = "Welcome, " .. user.name }
end

function casino.onRequest(user, cmd, params, room)
  local m = params.m or ""
  if cmd == "hb" then
    server.send(user, "hb", { m = server.bytes("") })
  elseif cmd == "echo" then
    server.send(user, "echo", { m = server.bytes(m), i = params.i or 0 }, room)
  elseif cmd == "joinSlots" or cmd == "joinSlotsRoom" then
    local ok, err = server.joinRoom(user, "SlotRoom1")
    server.send(user, cmd, { m = server.bytes(""), c = ok and 0 or 1, e = err })
  elseif cmd == "spin" then
    server.send(user, "spin", { m = server.bytes(m) }, room)
  elseif cmd == "shout" and room then
    server.broadcast(room, "shout", { m = server.bytes(m) })
  elseif cmd == "setJackpot" and room then
    server.setRoomVariables(room, { jackpot = params.value or 0.0 })
    server.send(user, cmd, { m = server.bytes("") }, room)
  else
    server.send(user, cmd, { m = server.bytes(""), c = 404, e = "unknown command " .. cmd }, room)
  end
end

return casino
