#include "download/md5.h"

#include <cctype>

#include "platform/sfs/md5.h"

namespace quen::download {

std::string Md5Hex(std::string_view data) { return sfs::Md5Hex(data); }

bool SameMd5Text(std::string_view digest, std::string_view manifest_text) {
  if (digest.size() != manifest_text.size()) return false;
  for (size_t i = 0; i < digest.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(digest[i])) != std::tolower(static_cast<unsigned char>(manifest_text[i]))) return false;
  return true;
}

std::string ShortMd5(std::string_view text) {
  // Two hex digits a byte: bytes 4 to 11 are digits 8 to 23.
  std::string digits = sfs::Md5Hex(text).substr(8, 16);
  for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digits;
}

}  // namespace quen::download
