#include "transcript/read_ahead.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "json/parse.h"
#include "source/diagnostics.h"
#include "transcript/cold_read.h"
#include "transcript/line_reader.h"
#include "transcript/read.h"

namespace zarvick {

std::optional<HeldAhead> hold_ahead(std::string_view path) {
  const auto stat = stat_transcript(path);
  if (!stat || !stat->metadata.is_regular() || stat->len > MAX_TRANSCRIPT_READ_AHEAD) return std::nullopt;
  auto bytes = retain_transcript(path);
  // What the scope holds is what was read while the file stood still as `stat` describes it.
  if (!bytes || held_transcript_bytes(path, *stat) != *bytes) return std::nullopt;
  return HeldAhead{std::string(path), *stat, std::move(*bytes)};
}

bool adopt_held_ahead(const HeldAhead& held) {
  if (ok(stat_transcript(held.path)) != held.stat) return false;
  retain_transcript_bytes(held.path, held.bytes, held.stat);
  return true;
}

ParsedLines parse_held_lines(const HeldAhead& held) {
  ParsedLines parsed;
  LineReader lines{TranscriptContent(held.bytes)};
  for (auto line = lines.next(); line && line->outcome != LineOutcome::End; line = lines.next()) {
    if (json::Value value = json::parse_or_absent(line->text); value.is_present()) {
      parsed.keep(line->offset, line->text, std::move(value));
    }
    if (!line->is_terminated()) break;
  }
  return parsed;
}

/// One thread that runs the jobs it is given, one at a time, until it is told to stop.
struct ReadAhead::Worker {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> job;
  bool stopping = false;
  std::jthread thread;

  void run(const CallerContext& caller) {
    const CallerContextScope scope(caller);
    for (std::unique_lock lock(mutex);; changed.notify_all()) {
      changed.wait(lock, [&] { return job || stopping; });
      if (!job) return;
      lock.unlock();
      run_job();
      lock.lock();
      job = nullptr;
    }
  }

  void run_job() noexcept {
    try {
      job();
    } catch (...) {
      // A job that fails leaves its result empty, and the writer reads the file itself.
    }
  }

  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !job; });
  }

  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
  }
};

ReadAhead::ReadAhead() = default;

ReadAhead::~ReadAhead() {
  for (auto& worker : workers_) {
    if (worker) worker->stop();
  }
}

void ReadAhead::start(std::function<void()> job) {
  wait();
  const size_t next = 1 - last_;
  auto& worker = workers_[next];
  if (!worker) {
    try {
      worker = std::make_unique<Worker>();
      worker->thread = std::jthread([this, &worker = *worker] { worker.run(caller_); });
    } catch (const std::system_error&) {
      // The writer reads the file itself.
      worker.reset();
      return;
    }
  }
  {
    const std::lock_guard lock(worker->mutex);
    worker->job = std::move(job);
  }
  worker->changed.notify_all();
  last_ = next;
}

void ReadAhead::wait() {
  if (workers_[last_]) workers_[last_]->wait();
}

}  // namespace zarvick
