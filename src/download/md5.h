// MD5 texts: the manifest publisher hashes package files with it, and the framework's short hash
// (the middle 8 bytes of the digest in uppercase hexadecimal) names saved pictures. The digest is
// the game-server library's; nothing here needs a strong hash.
#pragma once

#include <string>
#include <string_view>

namespace quen::download {

// Lowercase hexadecimal digest of the bytes.
std::string Md5Hex(std::string_view data);
// Whether a computed digest is the one a manifest names (hexadecimal in either case).
bool SameMd5Text(std::string_view digest, std::string_view manifest_text);
// Digest bytes 4 to 11 of the UTF-8 text as 16 uppercase hexadecimal digits.
std::string ShortMd5(std::string_view text);

}  // namespace quen::download
