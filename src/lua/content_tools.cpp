#include "lua/content_tools.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "lua/asset_mapper.h"
#include "platform/base/command_line.h"
#include "lua/scramble.h"
#include "platform/base/files.h"

namespace quen::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRoots[] = {"Product/Lua/", "Assets/Resources/", "Assets/BundleResources/"};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Written to a temporary name and renamed, so a failed run never leaves half a file.
void WriteAll(const fs::path& file, std::string_view data) {
  std::string error;
  if (!WriteFileAtomically(file, data, &error, ".tmp")) throw std::runtime_error(error);
}

CLI::Validator SecretKey() {
  return CLI::Validator(
      [](std::string& key) -> std::string {
        return lua_layer::IsValidSecret(key) ? std::string() : "expects 13 decimal digits, not \"" + key + "\"";
      },
      "13 DIGITS");
}

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::string ShippedName(const std::string& logicalPath) {
  std::string_view root;
  for (std::string_view r : kRoots)
    if (std::string_view(logicalPath).starts_with(r)) root = r;
  std::string file = fs::path(logicalPath).filename().string();
  size_t dot = file.rfind('.');
  std::string ext = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
  std::string h = fmt::format("{:016x}", Fnv1a(logicalPath));
  return fmt::format("{}{}/{}{}", root, h.substr(0, 2), h.substr(2), ext);
}

int ScrambleCommand(const std::vector<std::string>& args) {
  CLI::App app("Scrambles or unscrambles a script file with the key (UTF-8 in and out; the routine is its own "
               "inverse).",
               "quen scramble");
  bool unscramble = false;
  std::string key(AssetMapper::kDefaultSecret), in, out;
  app.add_flag("--unscramble", unscramble, "restore a scrambled file (the same routine)");
  app.add_option("--key", key, "the 13-digit key (default: the built-in key)")->check(SecretKey());
  app.add_option("IN", in, "the file to read")->required()->check(command_line::ExistingFile());
  app.add_option("OUT", out, "the file to write")->required();
  if (int rc = command_line::Parse(app, args); rc != command_line::kGoOn) return rc;
  try {
    std::string text = ReadAll(in);
    try {
      lua_layer::ScrambleInPlace(text, key);
    } catch (const lua_layer::ScrambleError& e) {
      throw std::runtime_error(in + ": " + e.what());
    }
    WriteAll(out, text);
  } catch (const std::exception& e) {
    std::cerr << "quen scramble: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int NameMapCommand(const std::vector<std::string>& args) {
  CLI::App app("Builds the two name-map line lists (AssetMapSrc.txt, AssetMapDst.txt) and the renamed copies of "
               "every file under a folder.",
               "quen namemap");
  std::string src, out, key(AssetMapper::kDefaultSecret);
  bool scramble = false;
  app.add_option("--src", src, "the folder of files under their logical paths")->required()->check(
      command_line::ExistingFolder());
  app.add_option("--out", out, "the folder for the renamed copies and the two lists")->required();
  app.add_flag("--scramble", scramble, "scramble the .lua files while copying");
  app.add_option("--key", key, "the 13-digit key for --scramble (default: the built-in key)")->check(SecretKey());
  if (int rc = command_line::Parse(app, args); rc != command_line::kGoOn) return rc;
  try {
    if (!fs::is_directory(src)) throw std::runtime_error("not a folder: " + src);
    std::vector<std::string> logical;
    for (const auto& entry : fs::recursive_directory_iterator(src))
      if (entry.is_regular_file()) logical.push_back(fs::relative(entry.path(), src).generic_string());
    std::sort(logical.begin(), logical.end());

    std::map<std::string, std::string> taken;  // shipped → logical
    std::string src_list, dst_list;
    for (const std::string& path : logical) {
      if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos)
        throw std::runtime_error("a file name holds a line break: " + path);
      std::string shipped = ShippedName(path);
      if (auto [it, fresh] = taken.emplace(shipped, path); !fresh)
        throw std::runtime_error("\"" + path + "\" and \"" + it->second + "\" get the same name " + shipped);
      std::string data = ReadAll(fs::path(src) / path);
      if (scramble && path.ends_with(".lua")) {
        try {
          lua_layer::ScrambleInPlace(data, key);
        } catch (const lua_layer::ScrambleError& e) {
          throw std::runtime_error(path + ": " + e.what());
        }
      }
      WriteAll(fs::path(out) / shipped, data);
      src_list += (src_list.empty() ? "" : "\n") + path;
      dst_list += (dst_list.empty() ? "" : "\n") + shipped;
    }
    WriteAll(fs::path(out) / "AssetMapSrc.txt", src_list);
    WriteAll(fs::path(out) / "AssetMapDst.txt", dst_list);
  } catch (const std::exception& e) {
    std::cerr << "quen namemap: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quen::tools
