// Content tools: scrambling script files and building the name-map line lists. The `quen` command
// line hands its arguments (after the subcommand's name) to these; each returns the exit status.
//
//   quen scramble [--unscramble] [--key K] IN OUT
//     Scrambles (or unscrambles: the routine is its own inverse) the UTF-8 file IN into OUT, byte
//     for byte. K defaults to the built-in key (AssetMapper::kDefaultSecret).
//
//   quen namemap --src DIR --out DIR [--scramble] [--key K]
//     Every file under --src (by its '/'-separated path relative to DIR, in byte order) gets a
//     shipped name, and is copied there under --out; ".lua" files are scrambled on the way with
//     --scramble. The two line lists are written as --out/AssetMapSrc.txt (logical paths) and
//     --out/AssetMapDst.txt (shipped paths), line for line.
//
// Renaming scheme: a logical path's leading root ("Product/Lua/", "Assets/Resources/" or
// "Assets/BundleResources/") is kept, so that the name map finds it behind that root; the rest is
// replaced by "h[0..1]/h[2..15]" + the original file ending, where h is the 64-bit FNV-1a hash of
// the whole logical path in lowercase hexadecimal. Paths without a root are renamed whole. Two
// paths that hash alike are an error.
#pragma once

#include <string>
#include <vector>

namespace quen::tools {

int ScrambleCommand(const std::vector<std::string>& args);
int NameMapCommand(const std::vector<std::string>& args);

// The shipped path of one logical path under the scheme above.
std::string ShippedName(const std::string& logicalPath);

}  // namespace quen::tools
