-- Draws the demo's pictures and sounds at build time (run by `quen exec` from the demo's build):
--   quen exec make_art.lua -- RESOURCES_DIR SKIN_DIR CONTENT_DIR
-- RESOURCES_DIR/Splash/splash.png, Splash/logo.png   the first scene's built-in splash and logo
-- RESOURCES_DIR/UI/LoginAtlas.png + .tpsheet          the login window's sprite sheet
-- RESOURCES_DIR/UI/LobbyAtlas.png + .tpsheet          the lobby's game banners, coin frames,
--                                                     spin button and glow
-- RESOURCES_DIR/Sound/bgm.wav, Sound/spin.wav         the slot room's music and its spin effect
-- RESOURCES_DIR/Spine/win.*                           the win's skeleton: atlas, page picture, data
-- RESOURCES_DIR/Effects/spark.png, winBurst.prefab    the win's particle burst and its spark
-- SKIN_DIR/icons.png + icons.tpsheet                  the slot icons, downloaded with the skin
-- CONTENT_DIR/avatars/demo.png                        the player's picture on the content server
-- (The build makes the folders.)
local resources, skin, content = arg[1], arg[2], arg[3]
assert(resources and skin and content, "usage: quen exec make_art.lua -- RESOURCES_DIR SKIN_DIR CONTENT_DIR")

local Texture2D, Color = CS.Engine.Texture2D, CS.Engine.Color
local function rgb(r, g, b, a) return Color(r / 255, g / 255, b / 255, (a or 255) / 255) end

local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
  print("art: " .. path)
end

local function save(texture, path) write(path, texture:EncodeToPNG()) end

-- Shapes in pixels from the bottom-left corner.
local function disc(t, cx, cy, r, c)
  for y = math.floor(cy - r), math.ceil(cy + r) do
    local dy = y - cy
    local half = r * r - dy * dy
    if half >= 0 then
      local w = math.sqrt(half)
      t:FillRect(math.floor(cx - w + 0.5), y, math.floor(2 * w + 0.5), 1, c)
    end
  end
end

local function ring(t, cx, cy, r, width, c, hole)
  disc(t, cx, cy, r, c)
  disc(t, cx, cy, r - width, hole)
end

local function rounded(t, x, y, w, h, r, c)
  t:FillRect(x + r, y, w - 2 * r, h, c)
  t:FillRect(x, y + r, w, h - 2 * r, c)
  for _, p in ipairs({ { x + r, y + r }, { x + w - r - 1, y + r }, { x + r, y + h - r - 1 }, { x + w - r - 1, y + h - r - 1 } }) do
    disc(t, p[1], p[2], r, c)
  end
end

local function diamond(t, cx, cy, r, c)
  for dy = -r, r do
    local w = r - math.abs(dy)
    t:FillRect(cx - w, cy + dy, 2 * w + 1, 1, c)
  end
end

-- The splash: a night-blue gradient with gold stripes, 1334 × 750 (the design size).
local splash = Texture2D(1334, 750)
for y = 0, 749 do
  local k = y / 749
  splash:FillRect(0, y, 1334, 1, rgb(20 + 40 * k, 10 + 20 * k, 60 + 90 * k))
end
for i = 0, 12 do splash:FillRect(i * 110, 0, 6, 750, rgb(200, 160, 40, 90)) end
for i = 0, 40 do disc(splash, (i * 97) % 1334, 380 + (i * 53) % 360, 2 + i % 3, rgb(255, 240, 200)) end
save(splash, resources .. "/Splash/splash.png")

-- The logo: a gold ring with a red seven.
local logo = Texture2D(256, 128)
ring(logo, 128, 64, 60, 10, rgb(230, 180, 40), rgb(0, 0, 0, 0))
logo:FillRect(100, 96, 56, 10, rgb(220, 30, 40))
for i = 0, 60 do logo:FillRect(140 - math.floor(i * 0.55), 96 - i, 12, 1, rgb(220, 30, 40)) end
save(logo, resources .. "/Splash/logo.png")

-- The login window's sheet: its logo (128 × 128) and a button (64 × 32, sliced by 12 pixels).
local atlas = Texture2D(256, 128)
ring(atlas, 64, 64, 60, 8, rgb(240, 190, 50), rgb(120, 20, 30))
diamond(atlas, 64, 64, 34, rgb(250, 230, 120))
disc(atlas, 64, 64, 14, rgb(200, 30, 40))
rounded(atlas, 128, 0, 64, 32, 12, rgb(30, 140, 60))
rounded(atlas, 131, 3, 58, 26, 10, rgb(60, 200, 90))
atlas:FillRect(140, 20, 40, 4, rgb(160, 240, 170))
save(atlas, resources .. "/UI/LoginAtlas.png")
write(resources .. "/UI/LoginAtlas.tpsheet", table.concat({
  "# Sprite sheet data for the login window (made by the demo's build)",
  ":texture=LoginAtlas.png",
  "logo;0;0;128;128;0.5;0.5",
  "button;128;0;64;32;0.5;0.5;12;12;12;12",
  "" }, "\n"))

-- The lobby's sheet (1024 × 1024): four game banners of 640 × 180, six frames of a coin turning
-- (64 × 64), the spin button (256 × 96, sliced by 24) and a glow of rays (224 × 224).
local lobby = Texture2D(1024, 1024)
lobby:FillRect(0, 0, 1024, 1024, rgb(0, 0, 0, 0))
local function banner(y, dark, light, draw)
  rounded(lobby, 0, y, 640, 180, 24, rgb(240, 190, 50))
  rounded(lobby, 6, y + 6, 628, 168, 20, dark)
  for i = 0, 6 do lobby:FillRect(20 + i * 92, y + 12, 46, 156, light) end
  draw(y)
end
banner(0, rgb(120, 20, 40), rgb(140, 30, 50), function(y)  -- fruit slots: cherries and a seven
  disc(lobby, 400, y + 70, 30, rgb(220, 30, 40))
  disc(lobby, 460, y + 80, 30, rgb(240, 50, 60))
  lobby:FillRect(425, y + 100, 8, 50, rgb(40, 140, 40))
  lobby:FillRect(530, y + 120, 70, 16, rgb(250, 220, 80))
  for i = 0, 70 do lobby:FillRect(585 - math.floor(i * 0.6), y + 120 - i, 16, 1, rgb(250, 220, 80)) end
end)
banner(180, rgb(10, 70, 40), rgb(20, 90, 50), function(y)  -- blackjack: two cards
  for k, x in ipairs({ 440, 500 }) do
    rounded(lobby, x, y + 30 + k * 6, 80, 112, 8, rgb(250, 250, 245))
    diamond(lobby, x + 40, y + 86 + k * 6, 22, k == 1 and rgb(20, 20, 20) or rgb(210, 30, 40))
  end
end)
banner(360, rgb(20, 30, 90), rgb(30, 45, 110), function(y)  -- roulette: a wheel
  ring(lobby, 510, y + 90, 70, 14, rgb(240, 190, 50), rgb(120, 20, 30))
  for a = 0, 11 do
    local r = math.rad(a * 30)
    disc(lobby, 510 + math.cos(r) * 42, y + 90 + math.sin(r) * 42, 9, a % 2 == 0 and rgb(20, 20, 20) or rgb(210, 30, 40))
  end
  disc(lobby, 510, y + 90, 14, rgb(240, 190, 50))
end)
banner(540, rgb(70, 20, 90), rgb(85, 30, 110), function(y)  -- baccarat: a stack of chips
  for i = 0, 4 do
    disc(lobby, 470 + i * 22, y + 60 + i * 14, 34, rgb(250, 250, 245))
    disc(lobby, 470 + i * 22, y + 60 + i * 14, 26, i % 2 == 0 and rgb(30, 100, 200) or rgb(210, 30, 40))
  end
end)
-- The coin turning about its upright axis: its face narrows and widens.
for k = 0, 5 do
  local cx, cy, w = k * 64 + 32, 752, math.max(3, math.floor(28 * math.abs(math.cos(math.rad(k * 30))) + 0.5))
  for dy = -28, 28 do
    local half = math.floor(w * math.sqrt(1 - (dy / 29) ^ 2) + 0.5)
    lobby:FillRect(cx - half, cy + dy, 2 * half + 1, 1, rgb(190, 130, 20))
    if half > 3 then lobby:FillRect(cx - half + 3, cy + dy, 2 * half - 5, 1, rgb(250, 200, 50)) end
  end
  if w > 10 then lobby:FillRect(cx - 2, cy - 14, 5, 28, rgb(200, 140, 30)) end
end
-- The spin button, and a glow of twelve rays to turn behind it.
rounded(lobby, 0, 800, 256, 96, 24, rgb(200, 120, 20))
rounded(lobby, 4, 806, 248, 86, 22, rgb(250, 190, 40))
lobby:FillRect(24, 870, 208, 10, rgb(255, 230, 140))
for a = 0, 11 do
  local r = math.rad(a * 30)
  for d = 40, 104, 8 do disc(lobby, 368 + math.cos(r) * d, 912 + math.sin(r) * d, 10 - d / 16, rgb(255, 230, 120, 200 - d)) end
end
save(lobby, resources .. "/UI/LobbyAtlas.png")
local sheet = { "# Sprite sheet data for the lobby (made by the demo's build)", ":texture=LobbyAtlas.png" }
for i, name in ipairs({ "game_fruit", "game_blackjack", "game_roulette", "game_baccarat" }) do
  sheet[#sheet + 1] = ("%s;0;%d;640;180;0.5;0.5"):format(name, (i - 1) * 180)
end
for k = 0, 5 do sheet[#sheet + 1] = ("coin%d;%d;720;64;64;0.5;0.5"):format(k, k * 64) end
sheet[#sheet + 1] = "spin;0;800;256;96;0.5;0.5;24;24;24;24"
sheet[#sheet + 1] = "glow;256;800;224;224;0.5;0.5"
sheet[#sheet + 1] = ""
write(resources .. "/UI/LobbyAtlas.tpsheet", table.concat(sheet, "\n"))

-- The slot icons: six of 64 × 64 in one sheet.
local icons = Texture2D(384, 64)
local function icon(i, draw)
  local x = i * 64
  icons:FillRect(x + 2, 2, 60, 60, rgb(250, 245, 230))
  draw(x)
end
icon(0, function(x)  -- cherries
  disc(icons, x + 22, 20, 12, rgb(200, 20, 30))
  disc(icons, x + 42, 24, 12, rgb(220, 30, 40))
  icons:FillRect(x + 30, 34, 4, 22, rgb(40, 120, 40))
end)
icon(1, function(x)  -- lemon
  for dy = -18, 18 do
    local w = math.floor(26 * math.sqrt(1 - (dy / 19) ^ 2))
    icons:FillRect(x + 32 - w, 32 + dy, 2 * w, 1, rgb(245, 215, 40))
  end
end)
icon(2, function(x)  -- bell
  disc(icons, x + 32, 36, 18, rgb(230, 170, 30))
  icons:FillRect(x + 14, 14, 36, 20, rgb(230, 170, 30))
  disc(icons, x + 32, 12, 5, rgb(150, 100, 20))
end)
icon(3, function(x)  -- seven
  icons:FillRect(x + 16, 46, 32, 8, rgb(210, 20, 30))
  for i = 0, 36 do icons:FillRect(x + 40 - math.floor(i * 0.45), 46 - i, 8, 1, rgb(210, 20, 30)) end
end)
icon(4, function(x)  -- bar
  icons:FillRect(x + 8, 22, 48, 20, rgb(20, 20, 20))
  icons:FillRect(x + 12, 28, 40, 8, rgb(240, 240, 240))
end)
icon(5, function(x)  -- diamond
  diamond(icons, x + 32, 32, 24, rgb(40, 120, 230))
  diamond(icons, x + 32, 36, 10, rgb(160, 210, 255))
end)
save(icons, skin .. "/icons.png")
local lines = { "# Slot icons (made by the demo's build)", ":texture=icons.png" }
for i, name in ipairs({ "cherry", "lemon", "bell", "seven", "bar", "diamond" }) do
  lines[#lines + 1] = ("%s;%d;0;64;64;0.5;0.5"):format(name, (i - 1) * 64)
end
lines[#lines + 1] = ""
write(skin .. "/icons.tpsheet", table.concat(lines, "\n"))
-- ---------------------------------------------------------------- sounds
-- Mono 16-bit WAV at 22050 Hz from a function of time giving -1..1.
local function wav(path, seconds, fn)
  local rate, frames = 22050, math.floor(seconds * 22050)
  local samples = {}
  for i = 0, frames - 1 do
    local v = math.max(-1, math.min(1, fn(i / rate)))
    samples[#samples + 1] = string.pack("<i2", math.floor(v * 32767 + 0.5))
  end
  local data = table.concat(samples)
  write(path, "RIFF" .. string.pack("<I4", 36 + #data) .. "WAVE" ..
    "fmt " .. string.pack("<I4I2I2I4I4I2I2", 16, 1, 1, rate, rate * 2, 2, 16) ..
    "data" .. string.pack("<I4", #data) .. data)
end

-- The music: four bars of a plucked arpeggio over a soft bass, made to loop.
local notes = { 261.63, 329.63, 392.00, 523.25, 293.66, 349.23, 440.00, 587.33,
                246.94, 293.66, 392.00, 493.88, 261.63, 329.63, 392.00, 659.25 }
local bass = { 130.81, 146.83, 123.47, 130.81 }
wav(resources .. "/Sound/bgm.wav", 4, function(t)
  local step = math.floor(t / 0.25)
  local u = t - step * 0.25
  local pluck = math.sin(2 * math.pi * notes[step % 16 + 1] * t) * math.exp(-u * 9) * 0.3
  local low = math.sin(2 * math.pi * bass[math.floor(t) % 4 + 1] * t) * 0.12
  return pluck + low
end)
-- The spin: a rising whirr that ticks as it slows.
wav(resources .. "/Sound/spin.wav", 0.5, function(t)
  local tick = (math.floor(t * 40) % 2 == 0) and 1 or 0.6
  return math.sin(2 * math.pi * (250 + 700 * t) * t) * math.exp(-t * 5) * 0.5 * tick
end)

-- ---------------------------------------------------------------- the win's skeleton
-- One page of 128 x 64: a gold coin with a red seven (0, 0, 64 x 64) and a soft ray (64, 0, 64 x 64).
-- Atlas rectangles count from the page's top; FillRect from its bottom: the two agree here
-- because both regions are the page's full height.
local page = Texture2D(128, 64)
ring(page, 32, 32, 31, 5, rgb(200, 140, 20), rgb(250, 210, 60))
disc(page, 32, 32, 22, rgb(255, 228, 110))
page:FillRect(20, 40, 24, 5, rgb(210, 30, 40))
for i = 0, 22 do page:FillRect(38 - math.floor(i * 0.45), 40 - i, 5, 1, rgb(210, 30, 40)) end
for y = 0, 63 do
  for x = 0, 63 do
    local across = 1 - math.abs(x - 31.5) / 32
    local along = 1 - math.abs(y - 31.5) / 32
    local a = across ^ 2 * along
    if a > 0.01 then page:SetPixel(64 + x, y, Color(1, 0.95, 0.6, a)) end
  end
end
save(page, resources .. "/Spine/win.png")
write(resources .. "/Spine/win.atlas.txt", table.concat({
  "win.png", "size: 128, 64", "filter: Linear, Linear", "coin", "bounds: 0, 0, 64, 64", "ray", "bounds: 64, 0, 64, 64", "" }, "\n"))
-- Bones: the root, the coin and the rays behind it. The rays are one mesh of two crossed bars,
-- drawn additively; "win" pops the coin and spins the rays out, "idle" turns them slowly.
local rayVertices, rayUvs = {}, {}
local function bar(horizontal)
  for _, c in ipairs({ { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, 1 } }) do
    local across, along = c[1] * 14, c[2] * 90
    if horizontal then
      rayVertices[#rayVertices + 1], rayVertices[#rayVertices + 2] = along, across
    else
      rayVertices[#rayVertices + 1], rayVertices[#rayVertices + 2] = across, along
    end
    rayUvs[#rayUvs + 1], rayUvs[#rayUvs + 2] = (c[1] + 1) / 2, (1 - c[2]) / 2
  end
end
bar(false)
bar(true)
local function list(t) return "[" .. table.concat(t, ", ") .. "]" end
write(resources .. "/Spine/win.json", ([[
{
"skeleton": { "hash": "demo-win", "spine": "4.1.24", "x": -80, "y": -80, "width": 160, "height": 160 },
"bones": [
  { "name": "root" },
  { "name": "rays", "parent": "root" },
  { "name": "coin", "parent": "root" }
],
"slots": [
  { "name": "rays", "bone": "rays", "attachment": "ray", "blend": "additive", "color": "fff0b0ff" },
  { "name": "coin", "bone": "coin", "attachment": "coin" }
],
"skins": [ { "name": "default", "attachments": {
  "rays": { "ray": { "type": "mesh", "hull": 8, "width": 64, "height": 64,
                     "uvs": %s, "triangles": [ 0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4 ], "vertices": %s } },
  "coin": { "coin": { "width": 64, "height": 64 } }
} } ],
"events": { "pop": {} },
"animations": {
  "win": {
    "bones": {
      "coin": { "scale": [ { "x": 0.1, "y": 0.1, "curve": [ 0.1, 0.1, 0.2, 1.4, 0.1, 0.1, 0.2, 1.4 ] },
                           { "time": 0.3, "x": 1.4, "y": 1.4 }, { "time": 0.5, "x": 1, "y": 1 } ] },
      "rays": { "rotate": [ { "value": 0 }, { "time": 1, "value": -120 } ],
                "scale": [ { "x": 0.2, "y": 0.2 }, { "time": 0.5, "x": 1.2, "y": 1.2 }, { "time": 1, "x": 1, "y": 1 } ] }
    },
    "slots": { "coin": { "rgba": [ { "color": "ffffffff" }, { "time": 0.3, "color": "fff0a0ff" }, { "time": 0.6, "color": "ffffffff" } ] } },
    "events": [ { "time": 0.3, "name": "pop" } ]
  },
  "idle": {
    "bones": { "rays": { "rotate": [ { "value": -120 }, { "time": 3, "value": -480 } ] } }
  }
}
}
]]):format(list(rayUvs), list(rayVertices)))

-- ---------------------------------------------------------------- the win's particle burst
local spark = Texture2D(16, 16)
for y = 0, 15 do
  for x = 0, 15 do
    local d = math.sqrt((x - 7.5) ^ 2 + (y - 7.5) ^ 2) / 8
    if d < 1 then spark:SetPixel(x, y, Color(1, 1, 1, math.min(1, (1 - d) * 1.6))) end
  end
end
save(spark, resources .. "/Effects/spark.png")
write(resources .. "/Effects/winBurst.prefab", [[
{
  "format": "quen.tree",
  "version": 1,
  "root": {
    "name": "WinBurst",
    "components": [
      {"type": "Engine.RectTransform", "fields": {"sizeDelta": [10, 10]}},
      {"type": "Engine.ParticleSystem", "fields": {
        "duration": 1, "looping": false, "rateOverTime": 0, "randomSeed": 2024, "stopAction": "Destroy",
        "bursts": [{"time": 0, "count": [40, 50]}, {"time": 0.15, "count": [15, 20]}],
        "shape": "Circle", "radius": 20, "radiusThickness": 0.5,
        "startSpeed": [220, 420], "startLifetime": [0.6, 1.1], "startSize": [16, 30],
        "startRotation": [0, 90], "rotationSpeed": [-200, 200], "gravity": [0, -520],
        "startColor": "#fff2a0ff", "startColor2": "#ffb040ff", "randomColor": true,
        "colorOverLifetime": [{"time": 0, "color": [1, 1, 1, 1]}, {"time": 0.7, "color": [1, 0.7, 0.3, 0.9]},
                              {"time": 1, "color": [1, 0.3, 0.1, 0]}],
        "sizeOverLifetime": [{"time": 0, "value": 1}, {"time": 1, "value": 0.4}],
        "sprite": {"resource": "Effects/spark"}, "blend": "Additive", "raycastTarget": false
      }}
    ]
  }
}
]])

-- ---------------------------------------------------------------- the player's picture
local avatar = Texture2D(96, 96)
avatar:FillRect(0, 0, 96, 96, rgb(40, 70, 140))
disc(avatar, 48, 60, 20, rgb(245, 205, 165))
disc(avatar, 48, 14, 34, rgb(200, 60, 70))
avatar:FillRect(0, 0, 96, 4, rgb(240, 190, 50))
avatar:FillRect(0, 92, 96, 4, rgb(240, 190, 50))
avatar:FillRect(0, 0, 4, 96, rgb(240, 190, 50))
avatar:FillRect(92, 0, 4, 96, rgb(240, 190, 50))
save(avatar, content .. "/avatars/demo.png")
CS.MainController.QuitGame()
