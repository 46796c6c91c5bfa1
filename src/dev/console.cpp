#include "dev/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/log.h"
#include "platform/lua/env.h"

namespace quen::dev {
namespace {

constexpr const char* kChunkName = "=console";

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos; }

}  // namespace

bool LuaConsole::Poll() {
  if (!open_) return false;
  // A bounded number of reads: input pouring in must not hold the frame up for long.
  for (int reads = 0; reads < 16; ++reads) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return true;
    char buffer[16384];
    ssize_t n = (p.revents & POLLNVAL) ? 0 : ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      Feed(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    End();
    return false;
  }
  return true;
}

void LuaConsole::Feed(std::string_view text) {
  partial_line_.append(text);
  size_t start = 0;
  for (size_t end; (end = partial_line_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = partial_line_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Line(std::move(line));
  }
  partial_line_.erase(0, start);
  if (partial_line_.size() > kMaxBlock) {
    log::Warningf("[console] a line longer than {} bytes was dropped", kMaxBlock);
    partial_line_.clear();
  }
}

void LuaConsole::End() {
  if (!open_) return;
  if (!partial_line_.empty()) Line(std::exchange(partial_line_, {}));
  if (!block_.empty())
    log::Warningf("[console] the input ended inside an unfinished block of {} line(s); it was not run", block_lines_);
  block_.clear();
  block_lines_ = 0;
  open_ = false;
}

void LuaConsole::Line(std::string line) {
  lua_State* L = lua::LuaEnv::Get().L();
  if (block_.empty()) {
    if (IsBlank(line)) return;
    std::string expression = "return " + line + ";";
    if (luaL_loadbufferx(L, expression.data(), expression.size(), kChunkName, "t") == LUA_OK) {
      RunLoaded();
      return;
    }
    lua_pop(L, 1);
    block_ = std::move(line);
  } else {
    block_ += '\n';
    block_ += line;
  }
  ++block_lines_;
  if (block_.size() > kMaxBlock) {
    log::Warningf("[console] a block of {} lines grew past {} bytes and was dropped", block_lines_, kMaxBlock);
    block_.clear();
    block_lines_ = 0;
    return;
  }
  int status = luaL_loadbufferx(L, block_.data(), block_.size(), kChunkName, "t");
  if (status == LUA_OK) {
    block_.clear();
    block_lines_ = 0;
    RunLoaded();
    return;
  }
  std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot compile";
  lua_pop(L, 1);
  // Lua's word for a statement that is still open: the syntax error is at the end of the input.
  if (status == LUA_ERRSYNTAX && message.ends_with("<eof>")) return;
  block_.clear();
  block_lines_ = 0;
  log::Warningf("[console] {}", message);
}

void LuaConsole::RunLoaded() {
  lua::LuaEnv& env = lua::LuaEnv::Get();
  lua_State* L = env.L();
  int base = lua_gettop(L) - 1;  // below the function
  try {
    env.Call(0, LUA_MULTRET);
    int n = lua_gettop(L) - base;
    if (n == 0) return;
    lua_pushcfunction(L, lua::JoinAsPrint);
    lua_insert(L, base + 1);
    env.Call(n, 1);
    size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    log::Print(std::string_view(text ? text : "", text ? len : 0));
    lua_settop(L, base);
  } catch (const std::exception& e) {
    lua_settop(L, base);
    log::Warningf("[console] {}", e.what());
  }
}

}  // namespace quen::dev
