#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "sql/connection.h"
#include "store/file_claims.h"
#include "store/schema/currency.h"

namespace zarvick {

class PooledReadConnection;

/// What has a pooled connection check its store again for a reader.
enum class SchemaRecheck {
  /// A change of the schema.
  OnSchemaChange,
  /// Also any commit by another connection, for a reader whose check also reads rows (such as the migrations done).
  OnAnyCommit,
};

/// The read-only connections of one store. A connection is reused only while the store's path still names the file
/// that it was opened on, which it holds open, so that no new file can take its identity, and only while that file is
/// as it was when the connection was last used: a file written in place by anything but SQLite would otherwise go on
/// being read as it was. Any thread may take one.
class ReadPool : public std::enable_shared_from_this<ReadPool> {
 public:
  /// A pool that `reaped` closes the connections that have been idle for a while.
  explicit ReadPool(std::string path, bool reaped = false);

  /// An idle connection, or else a new one.
  Result<PooledReadConnection> open_read_connection();

  const std::string& path() const { return path_; }

  using Clock = std::chrono::steady_clock;

  /// Which idle connections `close_idle` closes.
  struct IdleChoice {
    /// Those on this file.
    std::optional<StoreFileIdentity> on_file;
    /// Those idle since before this.
    Clock::time_point idle_since = Clock::time_point::min();
    /// Those on a file that the path no longer names.
    bool replaced = false;
    /// All of a pool's, where they read by a wal-index that counts another log than the one at the path.
    bool reading_another_log = false;
  };

  /// Answers when the longest idle of the rest fell idle.
  std::optional<Clock::time_point> close_idle(const IdleChoice& choice);

 private:
  friend class PooledReadConnection;

  struct Entry {
    sql::Connection connection;
    /// The file as it was when the connection was opened or last lent. Absent when it could not be established; such a
    /// connection is used once.
    std::optional<FileStat> file;
    Clock::time_point idle_since = {};
    /// SQLite's schema version at which `checked_readers` were found current.
    std::optional<int64_t> schema_version = {};
    std::vector<ReaderProfile> checked_readers = {};
    /// SQLite's data version at which `checked_after_commit` were found current, at the same schema version.
    std::optional<int64_t> data_version = {};
    std::vector<ReaderProfile> checked_after_commit = {};
  };

  std::optional<FileStat> database_file_status() const;
  std::optional<Entry> take_idle();
  Result<Entry> open();
  void release_read_connection(Entry entry);

  const std::string path_;
  /// The file that `path_` stands for, which differs from it for a "file:" URI.
  const std::string file_path_;
  const std::optional<std::string> working_directory_;
  const bool reaped_;
  std::mutex mutex_;
  std::vector<Entry> idle_;
};

/// The pool that every reader of the store at `path` shares. The few most recently used paths keep theirs. A connection
/// that has been idle for a short while is closed, so that a store deleted meanwhile frees its space.
std::shared_ptr<ReadPool> shared_read_pool(std::string_view path);

/// Closes the shared pools' idle connections on the file at `path`: a connection that changes the file's journal mode
/// needs it to itself.
void close_idle_read_connections(std::string_view path);

/// Closes the shared pools' idle connections on files that their paths no longer name.
void close_replaced_idle_read_connections();

/// Closes the shared pools' idle connections that read by a wal-index that counts another log than the one at their
/// path, as after the store's files were put back under them.
void close_idle_read_connections_reading_another_log();

/// Closes every shared pool's idle connections, as the host tears down.
void close_idle_read_connections();

/// A connection on loan from a pool, to which it returns when this is destroyed. For one thread at a time.
class PooledReadConnection {
 public:
  PooledReadConnection(PooledReadConnection&&) = default;
  ~PooledReadConnection();

  sql::Connection& operator*() { return entry_.connection; }

  /// Whether the store is current for `profile`. Once it is, only what `recheck` names has it checked again.
  Result<bool> ensure_reader_schema_checked(ReaderProfile profile,
                                            SchemaRecheck recheck = SchemaRecheck::OnSchemaChange);

 private:
  friend class ReadPool;

  PooledReadConnection(std::shared_ptr<ReadPool> pool, ReadPool::Entry entry)
      : pool_(std::move(pool)), entry_(std::move(entry)) {}

  std::shared_ptr<ReadPool> pool_;
  ReadPool::Entry entry_;
};

}  // namespace zarvick
