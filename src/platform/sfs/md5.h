// MD5 as lower-case hex: the login request hashes the session token and the password with it,
// which is what the server expects; it is not used for anything that needs a strong hash.
#pragma once

#include <string>
#include <string_view>

namespace quen::sfs {
std::string Md5Hex(std::string_view data);
}
