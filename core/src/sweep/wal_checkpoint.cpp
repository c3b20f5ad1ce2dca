#include "sweep/wal_checkpoint.h"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/file.h"
#include "base/output.h"
#include "base/scoped.h"
#include "sql/busy.h"

namespace zarvick {
namespace {

/// A truncating checkpoint keeps writers out while it waits for readers, so it must not wait long.
constexpr int TRUNCATE_BUDGET_MS = 100;

struct CheckpointCounters {
  bool busy = false;
  int64_t log_frames = 0;
  int64_t checkpointed_frames = 0;

  RECORD_FIELDS(busy, log_frames, checkpointed_frames)
};

Result<CheckpointCounters> wal_checkpoint_pragma(sql::Connection& store, std::string_view mode) {
  return store.one<CheckpointCounters>(fmt::format("PRAGMA wal_checkpoint({})", mode));
}

bool copy_every_frame(sql::Connection& store) {
  const auto counters = wal_checkpoint_pragma(store, "PASSIVE");
  if (!counters) {
    print_progress("  [wal] checkpoint skipped: {}", counters.error());
  } else if (counters->busy) {
    print_progress("  [wal] checkpoint deferred: another connection is checkpointing; the next sweep retries");
  } else if (counters->checkpointed_frames < counters->log_frames) {
    print_progress(
        "  [wal] checkpoint partial: {}/{} frames; the rest are newer than another connection's open transaction and "
        "wait for the next sweep",
        counters->checkpointed_frames, counters->log_frames);
  } else {
    return true;
  }
  return false;
}

Result<CheckpointCounters> truncate_within_budget(sql::Connection& store) {
  TRY(store.set_busy_timeout(TRUNCATE_BUDGET_MS));
  const OnExit restore_handler([&] { (void)sql::install_store_busy_handler(store); });
  return wal_checkpoint_pragma(store, "TRUNCATE");
}

bool reset_log(sql::Connection& store) {
  const auto counters = truncate_within_budget(store);
  if (!counters) {
    print_progress("  [wal] WAL reset skipped: {}", counters.error());
  } else if (counters->busy) {
    print_progress(
        "  [wal] WAL not reset: another connection's transaction outlasted the {} ms budget; the next sweep retries",
        TRUNCATE_BUDGET_MS);
  }
  return counters && !counters->busy;
}

}  // namespace

uint64_t wal_size_of(std::string_view database_path) {
  const auto status = stat_path(fmt::format("{}-wal", database_path));
  return status ? status->size : 0;
}

WalCheckpointOutcome checkpoint_wal(sql::Connection& store, std::string_view database_path,
                                    uint64_t truncate_threshold) {
  const bool copied = copy_every_frame(store);
  const bool truncate = copied && wal_size_of(database_path) > truncate_threshold;
  const bool complete = truncate ? reset_log(store) : copied;
  return {.wal_size = wal_size_of(database_path), .truncate_attempted = truncate, .complete = complete};
}

}  // namespace zarvick

namespace zarvick {

/// The second connection, and the thread that checkpoints through it when asked.
struct CheckpointsAlongside::Worker {
  sql::Connection connection;
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool running = false;
  bool stopping = false;
  std::jthread thread;

  explicit Worker(sql::Connection opened) : connection(std::move(opened)) {}

  void run() {
    for (std::unique_lock lock(mutex);;) {
      changed.wait(lock, [&] { return asked || stopping; });
      if (stopping) return;
      asked = false;
      running = true;
      lock.unlock();
      // What stands in the way is left to the writer's next checkpoint.
      (void)sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
      running = false;
      changed.notify_all();
    }
  }

  void ask() {
    {
      const std::lock_guard lock(mutex);
      asked = true;
    }
    changed.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !asked && !running; });
  }

  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }
};

std::unique_ptr<CheckpointsAlongside> CheckpointsAlongside::start(sql::Connection& store) {
  const auto frames = store.one<int64_t>("PRAGMA wal_autocheckpoint");
  auto connection = sql::Connection::open(store.file_path(), {.access = sql::Access::ReadWrite});
  if (!frames || *frames <= 0 || !connection) return nullptr;
  // Until it has read the database, a connection does not know that it has a log to copy.
  if (!connection->one<int64_t>("PRAGMA schema_version")) return nullptr;
  auto worker = std::make_unique<Worker>(std::move(*connection));
  try {
    worker->thread = std::jthread([&worker = *worker] { worker.run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<CheckpointsAlongside>(
      new CheckpointsAlongside(store, static_cast<int>(*frames), std::move(worker)));
}

CheckpointsAlongside::CheckpointsAlongside(sql::Connection& store, int frames_per_checkpoint,
                                           std::unique_ptr<Worker> worker)
    : store_(store), frames_per_checkpoint_(frames_per_checkpoint), worker_(std::move(worker)) {
  sqlite3_wal_hook(store_.handle(), &CheckpointsAlongside::after_commit, this);
}

CheckpointsAlongside::~CheckpointsAlongside() {
  sqlite3_wal_autocheckpoint(store_.handle(), frames_per_checkpoint_);
  worker_->stop();
}

/// Called by SQLite on the writer's thread after each commit, with the log's length in frames.
int CheckpointsAlongside::after_commit(void* self, sqlite3* handle, const char* database, int frames) {
  auto& alongside = *static_cast<CheckpointsAlongside*>(self);
  if (frames < alongside.frames_per_checkpoint_) return SQLITE_OK;
  // A log shorter than when the worker was asked has started afresh, so the worker's copy is done with. Otherwise the
  // writer copies once the log has grown by a checkpoint's worth since, and its next transaction starts it afresh.
  const int left = alongside.frames_left_to_worker_;
  if (left == 0 || frames < left) {
    alongside.frames_left_to_worker_ = frames;
    alongside.worker_->ask();
    return SQLITE_OK;
  }
  if (frames - left < alongside.frames_per_checkpoint_) return SQLITE_OK;
  alongside.worker_->wait();
  alongside.frames_left_to_worker_ = 0;
  (void)sqlite3_wal_checkpoint_v2(handle, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace zarvick
