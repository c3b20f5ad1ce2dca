#include "store/read_pool.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "store/open.h"

namespace zarvick {
namespace {

constexpr size_t MAX_IDLE_CONNECTIONS = 4;
constexpr int OPEN_ATTEMPTS = 3;
constexpr size_t MAX_SHARED_POOLS = 4;

bool is_file_uri(std::string_view path) { return path.starts_with("file:") && is_valid_utf8(path); }

// Only SQLite can tell which file a URI names.
std::string database_file_path(const std::string& path) {
  if (!is_file_uri(path)) return path;
  const auto store = open_store_read_only(path);
  return store && !store->file_path().empty() ? std::string(store->file_path()) : path;
}

}  // namespace

ReadPool::ReadPool(std::string path)
    : path_(std::move(path)), file_path_(database_file_path(path_)), working_directory_(ok(current_directory())) {}

Result<PooledReadConnection> ReadPool::open_read_connection() {
  auto entry = take_idle();
  if (!entry) entry = TRY(open());
  return PooledReadConnection(shared_from_this(), std::move(*entry));
}

std::optional<ReadPool::FileIdentity> ReadPool::database_file_identity() const {
  if (is_file_uri(path_)) {
    // From another directory, a relative URI names another file than the one it was resolved to.
    const auto directory = current_directory();
    if (!working_directory_ || !directory || !paths_equal(*directory, *working_directory_)) return std::nullopt;
  }
  const auto status = stat_path(file_path_);
  if (!status) return std::nullopt;
  return FileIdentity{status->device, status->inode};
}

std::optional<ReadPool::Entry> ReadPool::take_idle() {
  const std::lock_guard lock(mutex_);
  const auto file = database_file_identity();
  // A connection on another file than the path names now was opened on a store that has since been replaced.
  std::erase_if(idle_, [&](const Entry& entry) { return !file || entry.file != file; });
  if (idle_.empty()) return std::nullopt;
  Entry entry = std::move(idle_.back());
  idle_.pop_back();
  return entry;
}

Result<ReadPool::Entry> ReadPool::open() {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    const auto file = database_file_identity();
    auto connection = TRY(open_store_read_only(path_));
    if (database_file_identity() == file) return Entry{.connection = std::move(connection), .file = file};
  }
  return fail("{} was repeatedly replaced while opening a read connection", utf8_lossy(path_));
}

void ReadPool::release_read_connection(Entry entry) {
  if (!entry.file || entry.connection.in_transaction()) return;
  const std::lock_guard lock(mutex_);
  if (idle_.size() < MAX_IDLE_CONNECTIONS) idle_.push_back(std::move(entry));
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
  static auto* const mutex = new std::mutex;
  static auto* const pools = new std::vector<std::shared_ptr<ReadPool>>;  // The most recently used last.
  const std::lock_guard lock(*mutex);
  auto found = std::ranges::find_if(*pools, [&](const auto& pool) { return pool->path() == path; });
  std::shared_ptr<ReadPool> pool = found == pools->end() ? std::make_shared<ReadPool>(std::string(path)) : *found;
  if (found != pools->end()) pools->erase(found);
  if (pools->size() == MAX_SHARED_POOLS) pools->erase(pools->begin());
  pools->push_back(pool);
  return pool;
}

}  // namespace zarvick
