#include "platform/base/files.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace quen {

namespace fs = std::filesystem;

bool WriteFileAtomically(const fs::path& path, std::string_view bytes, std::string* error, std::string_view temp_suffix) {
  auto fail = [&](std::string why) {
    if (error) *error = path.string() + ": cannot be written (" + why + ")";
    return false;
  };
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot make its folder: " + ec.message());
  }
  fs::path temp = path;
  temp += temp_suffix.empty() ? "." + std::to_string(::getpid()) + ".part" : std::string(temp_suffix);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out || !out.flush()) {
      out.close();
      fs::remove(temp, ec);
      return fail("the write failed");
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::string why = ec.message();
    fs::remove(temp, ec);
    return fail(why);
  }
  return true;
}

}  // namespace quen
