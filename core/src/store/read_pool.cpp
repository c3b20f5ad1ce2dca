#include "store/read_pool.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <system_error>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "store/earlier_log.h"
#include "store/open.h"

namespace zarvick {
namespace {

constexpr size_t MAX_IDLE_CONNECTIONS = 4;
constexpr int OPEN_ATTEMPTS = 3;
constexpr size_t MAX_SHARED_POOLS = 4;
/// Long enough to serve a burst of calls, short enough that a store deleted or replaced meanwhile is let go soon.
constexpr std::chrono::seconds IDLE_LIFETIME{2};

bool is_file_uri(std::string_view path) { return path.starts_with("file:") && is_valid_utf8(path); }

// Only SQLite can tell which file a URI names.
std::string database_file_path(const std::string& path) {
  if (!is_file_uri(path)) return path;
  const auto store = open_store_read_only(path);
  return store && !store->file_path().empty() ? std::string(store->file_path()) : path;
}

bool same_file(const FileStat& a, const FileStat& b) { return a.device == b.device && a.inode == b.inode; }

/// A connection that cannot tell is let go too.
bool reads_another_log(sql::Connection& connection) { return reads_by_index_of_another_log(connection).value_or(true); }

struct SharedPools {
  std::mutex mutex;
  std::vector<std::shared_ptr<ReadPool>> pools;  // The most recently used last.
};

SharedPools& shared_pools() {
  static auto* const pools = new SharedPools;
  return *pools;
}

/// Answers when the longest idle of the connections left fell idle.
std::optional<ReadPool::Clock::time_point> close_idle_in_shared_pools(const ReadPool::IdleChoice& choice) {
  std::vector<std::shared_ptr<ReadPool>> pools;
  {
    const std::lock_guard lock(shared_pools().mutex);
    pools = shared_pools().pools;
  }
  std::optional<ReadPool::Clock::time_point> oldest;
  for (const auto& pool : pools) {
    const auto left = pool->close_idle(choice);
    if (left && (!oldest || *left < *oldest)) oldest = left;
  }
  return oldest;
}

/// Closes the shared pools' connections once they have been idle for long enough, on a thread that runs only while
/// some are idle.
class IdleReaper {
 public:
  void connection_released() {
    const std::lock_guard lock(mutex_);
    ++releases_;
    if (running_) return;
    try {
      std::thread([this] { run(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      // The next release tries again.
    }
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const uint64_t releases = releases_;
      lock.unlock();
      const auto oldest = close_idle_in_shared_pools({.idle_since = ReadPool::Clock::now() - IDLE_LIFETIME});
      lock.lock();
      if (oldest) {
        woken_.wait_until(lock, *oldest + IDLE_LIFETIME);
      } else if (releases == releases_) {
        running_ = false;
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool running_ = false;
  uint64_t releases_ = 0;
};

IdleReaper& idle_reaper() {
  static auto* const reaper = new IdleReaper;
  return *reaper;
}

}  // namespace

ReadPool::ReadPool(std::string path, bool reaped)
    : path_(std::move(path)),
      file_path_(database_file_path(path_)),
      working_directory_(ok(current_directory())),
      reaped_(reaped) {}

Result<PooledReadConnection> ReadPool::open_read_connection() {
  auto entry = take_idle();
  if (!entry) entry = TRY(open());
  return PooledReadConnection(shared_from_this(), std::move(*entry));
}

std::optional<FileStat> ReadPool::database_file_status() const {
  if (is_file_uri(path_)) {
    // From another directory, a relative URI names another file than the one it was resolved to.
    const auto directory = current_directory();
    if (!working_directory_ || !directory || !paths_equal(*directory, *working_directory_)) return std::nullopt;
  }
  return ok(stat_path(file_path_));
}

std::optional<ReadPool::Entry> ReadPool::take_idle() {
  std::vector<Entry> closed;
  const std::lock_guard lock(mutex_);
  const auto file = database_file_status();
  // A connection on another file than the path names now was opened on a store that has since been replaced; one on
  // a file that has changed since it was last lent may hold what the file held then.
  const auto stale = std::ranges::partition(idle_, [&](const Entry& entry) { return file && entry.file == file; });
  std::ranges::move(stale, std::back_inserter(closed));
  idle_.erase(stale.begin(), stale.end());
  if (idle_.empty()) return std::nullopt;
  // Every connection of this process to the file reads by one wal-index: where it counts another log than the one at
  // the path, all of them are let go, for the next to read the log there anew, or to fail by name while another process
  // keeps that index.
  if (reads_another_log(idle_.back().connection)) {
    std::ranges::move(idle_, std::back_inserter(closed));
    idle_.clear();
    return std::nullopt;
  }
  Entry entry = std::move(idle_.back());
  idle_.pop_back();
  return entry;
}

Result<ReadPool::Entry> ReadPool::open() {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    const auto before = database_file_status();
    auto connection = TRY(open_store_read_only(path_));
    const auto after = database_file_status();
    if (!before || !after) return Entry{.connection = std::move(connection), .file = std::nullopt};
    // As for the claim: the status is the connection's file's only while the path still names it.
    if (same_file(*before, *after) && !connection.file_has_moved()) {
      return Entry{.connection = std::move(connection), .file = after};
    }
  }
  return fail("{} was repeatedly replaced while opening a read connection", utf8_lossy(path_));
}

void ReadPool::release_read_connection(Entry entry) {
  if (!entry.file || entry.connection.in_transaction()) return;
  // Let go at once of a file that has changed while it was read, which no later read can use.
  if (database_file_status() != entry.file) return;
  entry.idle_since = Clock::now();
  {
    const std::lock_guard lock(mutex_);
    if (idle_.size() >= MAX_IDLE_CONNECTIONS) return;
    idle_.push_back(std::move(entry));
  }
  if (reaped_) idle_reaper().connection_released();
}

std::optional<ReadPool::Clock::time_point> ReadPool::close_idle(const IdleChoice& choice) {
  std::vector<Entry> closed;
  const std::lock_guard lock(mutex_);
  const auto file = choice.replaced ? database_file_status() : std::nullopt;
  const auto doomed = [&](const Entry& entry) {
    [[maybe_unused]] const auto& [on_file, idle_since, replaced, another_log] = choice;
    return (on_file && entry.file->device == on_file->device && entry.file->inode == on_file->inode) ||
           entry.idle_since < idle_since || (replaced && (!file || !same_file(*file, *entry.file)));
  };
  // One connection tells for all: they read by one index.
  if (choice.reading_another_log && !idle_.empty() && reads_another_log(idle_.back().connection)) {
    std::ranges::move(idle_, std::back_inserter(closed));
    idle_.clear();
    return std::nullopt;
  }
  const auto closing = std::ranges::partition(idle_, std::not_fn(doomed));
  std::ranges::move(closing, std::back_inserter(closed));
  idle_.erase(closing.begin(), closing.end());
  std::optional<Clock::time_point> oldest;
  for (const Entry& entry : idle_) {
    if (!oldest || entry.idle_since < *oldest) oldest = entry.idle_since;
  }
  return oldest;
}

PooledReadConnection::~PooledReadConnection() {
  if (pool_) pool_->release_read_connection(std::move(entry_));
}

Result<bool> PooledReadConnection::ensure_reader_schema_checked(ReaderProfile profile, SchemaRecheck recheck) {
  std::optional<int64_t> data_version;
  if (recheck == SchemaRecheck::OnAnyCommit) data_version = TRY(entry_.connection.one<int64_t>("PRAGMA data_version"));
  // Only a commit by another connection changes the schema, and it changes the data version too.
  if (!data_version || entry_.data_version != data_version) {
    const auto schema_version = TRY(entry_.connection.one<int64_t>("PRAGMA schema_version"));
    if (entry_.schema_version != schema_version) {
      entry_.schema_version = schema_version;
      entry_.checked_readers.clear();
      entry_.checked_after_commit.clear();
    }
  }
  auto* checked = &entry_.checked_readers;
  if (data_version) {
    if (entry_.data_version != data_version) {
      entry_.data_version = data_version;
      entry_.checked_after_commit.clear();
    }
    checked = &entry_.checked_after_commit;
  }
  if (std::ranges::find(*checked, profile) != checked->end()) return true;
  if (!TRY(profile(entry_.connection))) return false;
  checked->push_back(profile);
  return true;
}

std::shared_ptr<ReadPool> shared_read_pool(std::string_view path) {
  auto& [mutex, pools] = shared_pools();
  const std::lock_guard lock(mutex);
  auto found = std::ranges::find_if(pools, [&](const auto& pool) { return pool->path() == path; });
  std::shared_ptr<ReadPool> pool = found == pools.end() ? std::make_shared<ReadPool>(std::string(path), true) : *found;
  if (found != pools.end()) pools.erase(found);
  if (pools.size() == MAX_SHARED_POOLS) pools.erase(pools.begin());
  pools.push_back(pool);
  return pool;
}

void close_idle_read_connections(std::string_view path) {
  const auto file = stat_path(path);
  if (!file) return;
  close_idle_in_shared_pools({.on_file = StoreFileIdentity{.device = file->device, .inode = file->inode}});
}

void close_replaced_idle_read_connections() { close_idle_in_shared_pools({.replaced = true}); }

void close_idle_read_connections_reading_another_log() { close_idle_in_shared_pools({.reading_another_log = true}); }

void close_idle_read_connections() { close_idle_in_shared_pools({.idle_since = ReadPool::Clock::time_point::max()}); }

}  // namespace zarvick
