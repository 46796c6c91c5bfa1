// Files written whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quen {

// Writes `bytes` to `path` under a temporary name beside it (`path` + `temp_suffix`; by default
// one this process alone uses) and renames it into place, making the folders on the way: an
// interrupted write never leaves a damaged file under the real name, and a failed one leaves an
// older file whole. False with `error` naming the file and the cause; the temporary file is gone.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr,
                         std::string_view temp_suffix = {});
inline bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                std::string* error = nullptr, std::string_view temp_suffix = {}) {
  return WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error,
                             temp_suffix);
}

}  // namespace quen
