#include "platform/analytics/file/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/core/application.h"

namespace quen::engine::analytics {

namespace fs = std::filesystem;

FileSink::FileSink(fs::path file) : file_(std::move(file)) {}

fs::path FileSink::File() const { return file_.is_absolute() ? file_ : Application::PersistentDataFolder() / file_; }

void FileSink::Deliver(Channel channel, std::span<const QueuedEvent> batch, std::function<void(Delivery)> done) {
  std::string lines;
  for (const QueuedEvent& e : batch) {
    lines += R"({"channel":")";
    lines += ChannelName(channel);
    lines += R"(","event":)";
    lines += e.body;
    lines += "}\n";
  }
  fs::path file = File();
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    done({Delivery::Result::Retry, fmt::format("cannot open {}: {}", file.string(), std::strerror(errno))});
    return;
  }
  struct stat before {};
  ::fstat(fd, &before);
  size_t written = 0;
  while (written < lines.size()) {
    ssize_t n = ::write(fd, lines.data() + written, lines.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  int saved = errno;
  if (written < lines.size()) {
    // Undo the part that went in: the batch is written whole or not at all.
    [[maybe_unused]] int cut = ::ftruncate(fd, before.st_size);
    ::close(fd);
    done({Delivery::Result::Retry, fmt::format("cannot write {}: {}", file.string(), std::strerror(saved))});
    return;
  }
  ::close(fd);
  done({Delivery::Result::Delivered, {}});
}

}  // namespace quen::engine::analytics
