#pragma once
// Reads any number of sources at the same time, one task per source, and delivers one Result
// per source as each finishes (not in argument order). Files are opened by their task; readers
// (standard input) are decoded as they are. Failures travel in the results, so the consumer
// decides per source whether to report and go on.

#include <functional>
#include <memory>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "base/task_group.h"
#include "base/io.h"
#include "reader/file_input.h"

namespace velka::reader {

/// The outcome of reading one source.
template <typename T>
struct Result {
  /// Path of the file the result comes from; empty for a reader source.
  std::string file;
  /// The reader the result comes from; null for a file source.
  std::shared_ptr<io::Input> reader;
  /// The decoded record, or the failure to open or decode the source.
  velka::Result<T> value = velka::fail("no value");

  /// The file path, or "input" for a reader source; how messages name the source.
  std::string source() const { return file.empty() ? std::string("input") : file; }
};

/// Decodes one source. `name` is how read errors name the source (a path or "input"). Runs on
/// several sources at once, so it must keep its state local.
template <typename T>
using Decode = std::function<velka::Result<T>(io::Input& in, std::string_view name)>;

namespace detail {
// Decode operations report failures as values; a stray exception still must not end the
// process from a worker thread, so it becomes the source's error.
template <typename T>
velka::Result<T> guarded(const Decode<T>& decode, io::Input& in, std::string_view name) {
  try {
    return decode(in, name);
  } catch (const std::exception& e) {
    return velka::fail(std::string(e.what()));
  }
}
}  // namespace detail

/// The queue of results of one stream(). Destroying it before the last result stops delivery
/// and waits for the tasks of the sources still being read.
template <typename T>
class Results {
 public:
  Results() = default;
  Results(const Results&) = delete;
  Results& operator=(const Results&) = delete;
  ~Results() {
    channel_->close();  // senders still waiting give up
    // closer_ joins the source tasks, then itself
  }

  /// The next result, waiting for it; nullopt once every source has delivered.
  std::optional<Result<T>> next() { return channel_->recv(); }

 private:
  template <typename U>
  friend std::unique_ptr<Results<U>> stream(Decode<U>, std::vector<std::string>,
                                            std::vector<std::shared_ptr<io::Input>>);

  std::shared_ptr<Channel<Result<T>>> channel_ = std::make_shared<Channel<Result<T>>>();
  std::jthread closer_;
};

/// Starts one task per reader and per file path and gives the queue of their results at once,
/// before any source has been read. A file that cannot be opened gives a result with the open
/// error ("open PATH: ...") and its path.
template <typename T>
std::unique_ptr<Results<T>> stream(Decode<T> decode, std::vector<std::string> files,
                                   std::vector<std::shared_ptr<io::Input>> readers) {
  auto results = std::make_unique<Results<T>>();
  // The closing task owns the source tasks: it starts them, waits for all, then closes the
  // queue, so the consumer sees the end only after the last result.
  results->closer_ = std::jthread([channel = results->channel_, decode = std::move(decode),
                                   files = std::move(files), readers = std::move(readers)] {
    TaskGroup group;
    for (const auto& in : readers) {
      group.start([&channel, &decode, in](std::stop_token stop) -> Status {
        Result<T> r;
        r.reader = in;
        r.value = detail::guarded(decode, *in, "input");
        channel->send(std::move(r), stop);
        return {};
      });
    }
    for (const auto& path : files) {
      group.start([&channel, &decode, path](std::stop_token stop) -> Status {
        Result<T> r;
        r.file = path;
        if (auto file = openFile(path); !file) {
          r.value = velka::fail(std::move(file.error()));
        } else {
          r.value = detail::guarded(decode, **file, path);
        }  // the file is closed before its result is handed over
        channel->send(std::move(r), stop);
        return {};
      });
    }
    (void)group.wait();
    channel->close();
  });
  return results;
}

}  // namespace velka::reader
