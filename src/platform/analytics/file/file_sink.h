// The development sink: every delivered event is one line of the file, in delivery order:
//   {"channel":"firebase","event":{...the event as queued...}}
// A batch is written with one append; a write that fails is undone (the file is cut back to its
// length before it), so the file never holds half a batch and the batch is tried again later.
#pragma once

#include <filesystem>

#include "platform/analytics/analytics.h"

namespace quen::engine::analytics {

class FileSink final : public Sink {
 public:
  // `file` relative to the persistent data folder, or absolute.
  explicit FileSink(std::filesystem::path file);
  std::string_view name() const override { return "file"; }
  size_t MaxBatch(Channel) const override { return 100; }
  DependencyStatus FirebaseDependencies() const override { return DependencyStatus::Available; }
  void Deliver(Channel channel, std::span<const QueuedEvent> batch, std::function<void(Delivery)> done) override;
  // The file events go to.
  std::filesystem::path File() const;

 private:
  std::filesystem::path file_;
};

}  // namespace quen::engine::analytics
