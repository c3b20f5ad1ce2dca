#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "source/diagnostics.h"
#include "transcript/cold_read.h"
#include "transcript/content.h"
#include "transcript/file.h"
#include "transcript/parsed_lines.h"

// A sweep writes on one thread, the only one that touches its store. While it writes one transcript, a `ReadAhead`
// reads the next on a thread of its own: the file's bytes, and whatever a read makes of them without the store.

namespace zarvick {

/// The largest transcript that is read ahead. Larger ones are read by the writer, as they come.
inline constexpr uint64_t MAX_TRANSCRIPT_READ_AHEAD = 2 << 20;

/// A transcript's bytes as the worker read them whole, and its status then.
struct HeldAhead {
  std::string path;
  TranscriptStat stat;
  SharedBytes bytes;
};

/// On the worker: the transcript read whole into the thread's cold-read scope, if it is small enough and stood still
/// meanwhile. What reads it there next, while the scope lasts, meets these very bytes.
std::optional<HeldAhead> hold_ahead(std::string_view path);

/// On the writer: whether the transcript is still as `held` describes it. If so, this thread's cold-read scope holds
/// the same bytes from now on, so that the reads that follow meet what the worker read.
bool adopt_held_ahead(const HeldAhead& held);

/// On the worker: every line of the held bytes that is JSON, parsed, with its text as a read of the file meets it.
ParsedLines parse_held_lines(const HeldAhead& held);

/// Runs jobs one at a time, on two threads in turn that carry the environment and diagnostics of the thread that made
/// them. What a job allocates the writer frees while the other thread runs the next job, so the two do not contend for
/// the allocator's lock of one thread.
class ReadAhead {
 public:
  ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  /// Starts `job` once the one before has ended. Without a thread to run it, nothing is done.
  void start(std::function<void()> job);
  /// Waits for the job started last.
  void wait();

 private:
  struct Worker;

  CallerContext caller_;
  std::unique_ptr<Worker> workers_[2];
  size_t last_ = 0;
};

/// What a worker makes of the next transcript of a sweep, `T`, taken by the writer if the file is still as it was read.
template <class T>
class TranscriptReadAhead {
 public:
  /// Runs on the worker, whose cold-read scope holds the transcript's bytes.
  using Read = T (*)(const HeldAhead& held);

  explicit TranscriptReadAhead(Read read) : read_(read) {}

  /// Starts reading `path`, in place of a transcript whose read was not taken.
  void offer(std::string path) {
    worker_.wait();
    ahead_.reset();
    worker_.start([this, path = std::move(path)] {
      const ColdReadScope cold_reads(ColdReadScope::Hydration);
      auto held = hold_ahead(path);
      if (!held) return;
      T made = read_(*held);
      ahead_.emplace(std::move(*held), std::move(made));
    });
  }

  /// What was made of `path` ahead, if it was offered and is still as it was read; the thread's cold-read scope then
  /// holds its bytes, which the writer's own reads of it meet again. Otherwise nothing, and the writer reads it itself.
  std::optional<T> take(std::string_view path) {
    worker_.wait();
    auto ahead = std::exchange(ahead_, std::nullopt);
    if (!ahead || ahead->first.path != path || !adopt_held_ahead(ahead->first)) return std::nullopt;
    return std::move(ahead->second);
  }

 private:
  const Read read_;
  /// Set by the worker, read once it has ended.
  std::optional<std::pair<HeldAhead, T>> ahead_;
  ReadAhead worker_;
};

}  // namespace zarvick
