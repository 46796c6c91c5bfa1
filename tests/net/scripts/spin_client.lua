-- A game script's side of a session: connect, log in, join a slot room and spin three times,
-- decoding every answer with the protobuf module. `proto_text` (the schema), `port` and
-- `user_name` are set by the test.
local pb = require("pb")
local protoc = require("protoc")
assert(protoc:load(proto_text))

result = { spins = {}, log = {} }
local client = CS.GameServiceClient_quen.Instance

local function spin()
  local o = CS.Sfs2X.Entities.Data.SFSObject.NewInstance()
  o:PutByteArray("m", pb.encode("CommonInteger", { value = 25 }))
  client:SendExMessage("spin", o, true)
end

GameServiceClient = {}
function GameServiceClient:OnReceiveReponse(t)
  result.log[#result.log + 1] = t.cmd .. ":" .. tostring(t.status or t.errorcode)
  if t.cmd == "Connect" and t.status == "Success" then
    client:RequestLogin(user_name, "", "casino", CS.Sfs2X.Entities.Data.SFSObject.NewInstance())
  elseif t.cmd == "Login" and t.status == "Success" then
    result.chips = pb.decode("CommonInteger", t.data).value
    client:SendExMessage("joinSlotsRoom", CS.Sfs2X.Entities.Data.SFSObject.NewInstance(), false)
  elseif t.cmd == "joinSlotsRoom" then
    result.room = client:GetRoomInfo().Name
    spin()
  elseif t.cmd == "spin" then
    local change = pb.decode("CommonLongValueChange", t.data)
    result.spins[#result.spins + 1] = change.changeValue .. "/" .. change.finalValue
    if #result.spins < 3 then spin() else result.done = true end
  end
end

client:ConnectToServer(0, "127.0.0.1", port, false)
