#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick {

class PooledReadConnection;

/// The read-only connections of one store handle. A connection is reused only while the store's path still names the
/// file that it was opened on. Any thread may take one.
class ReadPool : public std::enable_shared_from_this<ReadPool> {
 public:
  explicit ReadPool(std::string path);

  /// An idle connection, or else a new one.
  Result<PooledReadConnection> open_change_read_connection();

 private:
  friend class PooledReadConnection;

  struct FileIdentity {
    uint64_t device;
    uint64_t inode;

    bool operator==(const FileIdentity&) const = default;
  };

  struct Entry {
    sql::Connection connection;
    /// Absent when it could not be established; such a connection is used once.
    std::optional<FileIdentity> file;
    /// SQLite's schema version at which the change feed was last found current.
    std::optional<int64_t> checked_schema_version = {};
  };

  std::optional<FileIdentity> database_file_identity() const;
  std::optional<Entry> take_idle();
  Result<Entry> open();
  void release_read_connection(Entry entry);

  const std::string path_;
  /// The file that `path_` stands for, which differs from it for a "file:" URI.
  const std::string file_path_;
  const std::optional<std::string> working_directory_;
  std::mutex mutex_;
  std::vector<Entry> idle_;
};

/// A connection on loan from a pool, to which it returns when this is destroyed. For one thread at a time.
class PooledReadConnection {
 public:
  PooledReadConnection(PooledReadConnection&&) = default;
  ~PooledReadConnection();

  sql::Connection& operator*() { return entry_.connection; }

  /// Whether the change feed's schema is current. Once it is, only a change of the schema has it checked again.
  Result<bool> ensure_reader_schema_checked();

 private:
  friend class ReadPool;

  PooledReadConnection(std::shared_ptr<ReadPool> pool, ReadPool::Entry entry)
      : pool_(std::move(pool)), entry_(std::move(entry)) {}

  std::shared_ptr<ReadPool> pool_;
  ReadPool::Entry entry_;
};

}  // namespace zarvick
