-- A tour of the script interface, run headless by `make demo`:
--   build/quen exec examples/hello_bridge.lua -- Player1
-- It builds a few scene objects through CS, keeps a counter in the settings store, talks JSON and
-- protobuf through the built-in modules, and waits across frames as a coroutine before it quits.

local name = arg[1] or "stranger"
print(("Hello, %s. This is %s inside the Quen shell."):format(name, _VERSION))

-- Scene objects: made, parented, found by path, destroyed.
local GameObject = CS.Engine.GameObject
local entry = GameObject("Game")
local canvas = GameObject("Canvas")
canvas.transform:SetParent(entry.transform)
local image = GameObject("Image")
image.transform:SetParent(canvas.transform)
image.transform.localPosition = CS.Engine.Vector3(10, 20, 0)
local found = entry.transform:Find("Canvas/Image")
print("found by path:", found.gameObject.name, "at", tostring(found.position))
print("same proxy for the same object:", rawequal(found.gameObject, image))

-- The settings store keeps its values across runs (SQLite in the persistent data folder).
local Prefs = CS.Engine.PlayerPrefs
local runs = Prefs.GetInt("demo.runs", 0) + 1
Prefs.SetInt("demo.runs", runs)
print(("this demo has run %d time(s) with this data folder"):format(runs))

-- The built-in modules.
local ok, json = pcall(require, "rapidjson")
if ok then
  local text = json.encode({ game = "slots", lines = { 1, 2, 3 } }, { sort_keys = true })
  print("rapidjson:", text, "->", #json.decode(text).lines, "lines")
end
local okpb, protoc = pcall(require, "protoc")
if okpb then
  local pb = require "pb"
  protoc:load [[ syntax = "proto3"; message Spin { int64 bet = 1; repeated int32 reels = 2; } ]]
  local bytes = pb.encode("Spin", { bet = 500, reels = { 3, 1, 4 } })
  local spin = pb.decode("Spin", bytes)
  print(("pb: %d bytes on the wire, bet %d, reels %s"):format(#bytes, spin.bet, table.concat(spin.reels, ",")))
end

-- A coroutine on the frame loop: frames, then seconds of the virtual clock, then quit.
return function()
  local Time = CS.Engine.Time
  local start = Time.frameCount
  coroutine.yield()
  print("one frame later: frame", Time.frameCount - start)
  coroutine.yield(0.5)
  print(("half a second later: %.2f s of game time"):format(Time.time))
  CS.Engine.Object.Destroy(entry)
  coroutine.yield()
  print("destroyed:", CS.Engine.Object.IsNull(image))
  print("bye")
  CS.Engine.Application.Quit()
end
