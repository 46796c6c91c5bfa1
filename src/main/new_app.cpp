// quen new DIR: an app folder to start from, which runs at once with
//   quen run --app DIR --scripts DIR/scripts
// settings, a first scene, a start script and one window (a text, a picture and a button) whose
// script is readable Lua under scripts/, laid out as the name map's source so that the same tree
// can later be renamed and scrambled into Packed/ (`quen namemap`).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "main/commands.h"
#include "platform/base/command_line.h"
#include "platform/backends/backends.h"
#include "platform/core/runtime.h"
#include "platform/graphics/texture.h"

namespace quen::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettings = R"text(; Framework settings (docs/settings.md). Override one for a run with --set Section.Key=value.

[Vornic]
; Window templates come from Resources/UI/<name>.prefab (1: from asset archives in Packed/UI/).
IsLoadAssetBundle = 0

[Vornkit.Lua]
; The scripts' folder: scripts/Product/Lua while developing (quen run --scripts DIR/scripts),
; Packed/Product/Lua once renamed and scrambled.
LuaPath = Product/Lua

[Vornic.UI]
; Windows are Lua scripts "UI/<name>/<name>" bound to their templates.
UIModuleBridge = Vornkit.LuaWindowBridge
)text";

// The start sequence needs the root controller and the entry, with the entry's splash canvas.
constexpr const char* kFirstScene = R"text({
  "format": "quen.tree",
  "version": 1,
  "objects": [
    {"name": "MainController", "components": [{"type": "MainController"}]},
    {"name": "Game", "components": [{"type": "Game_quen"}], "children": [
      {"name": "Canvas", "components": [{"type": "RectTransform", "fields": {"sizeDelta": [1280, 720]}}], "children": [
        {"name": "Image", "components": [{"type": "RectTransform",
          "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}}]},
        {"name": "Logo", "components": [{"type": "RectTransform", "fields": {"sizeDelta": [256, 128]}}]}
      ]}
    ]}
  ]
}
)text";

// The first window the shell opens, "LoginScene_quen": its outlets hand the script its controls.
constexpr const char* kWindow = R"text({
  "format": "quen.tree",
  "version": 1,
  "root": {
    "name": "LoginScene_quen",
    "components": [
      {"type": "Engine.RectTransform", "fields": {"sizeDelta": [1280, 720]}},
      {"type": "Engine.Canvas"},
      {"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [
        {"Name": "title", "ComponentType": "Engine.UI.Text", "Object": {"ref": "Title"}},
        {"Name": "picture", "ComponentType": "Engine.UI.Image", "Object": {"ref": "Picture"}},
        {"Name": "button", "ComponentType": "Engine.UI.Button", "Object": {"ref": "Button"}},
        {"Name": "label", "ComponentType": "Engine.UI.Text", "Object": {"ref": "Button/Label"}}
      ]}}
    ],
    "children": [
      {"name": "Title", "components": [
        {"type": "Engine.RectTransform", "fields": {"anchoredPosition": [0, 200], "sizeDelta": [800, 80]}},
        {"type": "Engine.UI.Text", "fields": {"text": "Hello from a new app", "fontSize": 48, "alignment": "MiddleCenter"}}
      ]},
      {"name": "Picture", "components": [
        {"type": "Engine.RectTransform", "fields": {"sizeDelta": [128, 128]}},
        {"type": "Engine.UI.Image", "fields": {"sprite": {"resource": "Pictures/logo"}}}
      ]},
      {"name": "Button", "components": [
        {"type": "Engine.RectTransform", "fields": {"anchoredPosition": [0, -200], "sizeDelta": [240, 72]}},
        {"type": "Engine.UI.Image", "fields": {"color": "#3a7bd5"}},
        {"type": "Engine.UI.Button"}
      ], "children": [
        {"name": "Label", "components": [
          {"type": "Engine.RectTransform", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}},
          {"type": "Engine.UI.Text", "fields": {"text": "Press me", "fontSize": 28, "alignment": "MiddleCenter"}}
        ]}
      ]}
    ]
  }
}
)text";

constexpr const char* kStartScript = R"text(-- The start script: the shell runs it once the Lua module is ready, just before it opens the first
-- window, "LoginScene_quen" (scripts/Product/Lua/UI/LoginScene_quen/LoginScene_quen.lua).
-- It runs once; windows and script components reload as you save them under --watch.
print("[Init] the scripts are running")

-- The global table native code sends its messages to.
MainController = {}
function MainController:OnNativeMessage(msg)
  print(("[Init] native message %s (%s)"):format(msg.cmd, msg.para))
end
CS.MainController.Instance:initLuaMono()

-- A stored value: the settings store keeps it from one run to the next.
local runs = CS.Engine.PlayerPrefs.GetInt("runs", 0) + 1
CS.Engine.PlayerPrefs.SetInt("runs", runs)
print(("[Init] run number %d"):format(runs))
)text";

constexpr const char* kWindowScript = R"text(-- The first window: the template Resources/UI/LoginScene_quen.prefab bound to this script. Its
-- outlets (title, picture, button, label) are fields of the table; the controller is
-- self.Controller. Every binding ("new", then "OnInit") makes a fresh table, so a listener is added
-- when the window opens and removed when it closes, with one function of the script.
local Window = {}
local current
local clicks = 0

function Window.new(controller)
  return setmetatable({}, { __index = Window })
end

function Window.OnInit(self, controller)
end

local function onClick()
  clicks = clicks + 1
  current.label.text = ("Pressed %d time(s)"):format(clicks)
  print(("[LoginScene_quen] the button was pressed (%d)"):format(clicks))
end

function Window.OnOpen(self, ...)
  current = self
  print(("[LoginScene_quen] open with %d argument(s): %s"):format(select("#", ...), table.concat({ ... }, ", ")))
  self.button:onClick("+", onClick)
end

function Window.OnClose(self)
  self.button:onClick("-", onClick)
end

return Window
)text";

constexpr const char* kReadme = R"text(# A Quen app

    quen run --app . --scripts scripts --watch --window

runs the app from its readable scripts and reloads a window's script as you save it. Headless,
leave out --window; `--console` runs Lua typed on standard input between frames.

    app.ini        framework settings (docs/settings.md in the shell's sources)
    first.scene    the first scene: the root controller and the app entry
    Resources/     built-in resources: the window template UI/LoginScene_quen.prefab, a picture
    scripts/       readable Lua under Product/Lua: the start script Init.lua and the window's
                   script UI/LoginScene_quen/LoginScene_quen.lua
    Packed/        packed application data, once the scripts are renamed and scrambled:
                     quen namemap --src scripts --out Packed --scramble
                   (then move Packed/AssetMap*.txt to Resources/ and add an AssetMapper to the
                   first scene, as apps/demo does)

A script error stops the run with status 1 and names the file and the line (--keep-going runs on).
The log is Log/<yyyy-MM-dd>.txt in the data folder (--data DIR). `quen api --lua-annotations
api.lua` writes annotations that let an editor complete the `CS.` names.
)text";

// A picture for the window: a 128-pixel disc in two blues.
std::vector<uint8_t> LogoPng() {
  // PNG writing is the graphics backend's: a run of its own with the backends chosen.
  engine::Runtime run;
  engine::Runtime::Scope scope(run);
  engine::DeclareTypes(engine::BackendsTypes());
  constexpr int kSize = 128;
  engine::Texture2D texture(kSize, kSize);
  auto& px = texture.mutable_pixels();
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      double dx = x - kSize / 2.0 + 0.5, dy = y - kSize / 2.0 + 0.5;
      double r = std::sqrt(dx * dx + dy * dy) / (kSize / 2.0);
      uint8_t* p = &px[(static_cast<size_t>(y) * kSize + x) * 4];
      p[0] = 58;
      p[1] = static_cast<uint8_t>(123 + 60 * (1 - r));
      p[2] = 213;
      p[3] = r <= 1 ? 255 : 0;
    }
  return texture.EncodeToPNG();
}

void Write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int NewCommand(const Args& args) {
  std::string dir;
  CLI::App app("Makes an app folder to start from: settings, a first scene, a start script and one window "
               "(a text, a picture and a button) with readable scripts. It runs at once with "
               "`quen run --app DIR --scripts DIR/scripts`.",
               "quen new");
  app.add_option("DIR", dir, "the folder to make (it must not exist, or be empty)")->required();
  if (int status = command_line::Parse(app, args); status != command_line::kGoOn) return status;
  fs::path root(dir);
  std::error_code ec;
  if (fs::exists(root, ec) && (!fs::is_directory(root, ec) || !fs::is_empty(root, ec)))
    return command_line::BadArgument(app, "DIR: " + dir + " already exists and is not an empty folder; nothing was written");
  try {
    Write(root / "app.ini", kSettings);
    Write(root / "first.scene", kFirstScene);
    Write(root / "Resources/UI/LoginScene_quen.prefab", kWindow);
    std::vector<uint8_t> logo = LogoPng();
    Write(root / "Resources/Pictures/logo.png", std::string_view(reinterpret_cast<const char*>(logo.data()), logo.size()));
    Write(root / "scripts/Product/Lua/Init.lua", kStartScript);
    Write(root / "scripts/Product/Lua/UI/LoginScene_quen/LoginScene_quen.lua", kWindowScript);
    fs::create_directories(root / "Packed");
    Write(root / "README.md", kReadme);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quen new: %s\n", e.what());
    return 1;
  }
  std::printf("made %s; run it with\n  quen run --app %s --scripts %s --watch\n", dir.c_str(), dir.c_str(),
              (root / "scripts").string().c_str());
  return 0;
}

}  // namespace quen::cli
