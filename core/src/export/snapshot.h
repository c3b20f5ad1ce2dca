#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "export/page.h"
#include "export/selection.h"
#include "sql/connection.h"
#include "store/giving_way_connection.h"

namespace zarvick {

struct ExportOptions {
  ExportSelection selection;
  ExportLimits limits;
  int64_t ttl_ms = 0;
  /// The caller's clock.
  int64_t now_ms = 0;
};

/// How a caller reaches a snapshot that has just been opened.
struct ExportHandle {
  /// Reads the first page.
  std::string cursor;
  int64_t expires_at_ms = 0;
  std::string snapshot_id;

  RECORD_FIELDS(cursor, expires_at_ms, snapshot_id)
};

/// A paged copy of the selected rows as they stood when it was opened: it owns a connection, which stays inside one
/// read transaction until the snapshot is destroyed, or until the path no longer names the store's file, which closes
/// it, after which every page fails but the latest one read again. For one thread at a time.
class ExportEntry {
 public:
  const ExportHandle& handle() const { return handle_; }
  bool expired_at(int64_t now_ms) const { return handle_.expires_at_ms <= now_ms; }
  /// Whether the cursor reads the next page, or the latest one again.
  bool answers(std::string_view cursor) const { return cursor == next_cursor_ || cursor == served_cursor_; }

  /// Every page hands out a new cursor. The one that read it reads it again, for a caller who lost the answer.
  /// A failure leaves the snapshot as it was.
  Result<std::shared_ptr<const ExportPage>> export_page(std::string_view cursor, int64_t now_ms);

 private:
  friend Result<ExportEntry> create_export_snapshot(sql::Connection, const ExportOptions&);

  ExportEntry(sql::Connection store, ExportFilter filter, ExportLimits limits, ExportHandle handle,
              std::string origin_id);

  GivingWayConnection store_;
  ExportFilter filter_;
  ExportLimits limits_;
  ExportHandle handle_;
  std::string origin_id_;
  ExportPosition position_;
  std::optional<std::string> next_cursor_;
  std::optional<std::string> served_cursor_;
  std::shared_ptr<const ExportPage> served_page_;
};

/// Checks the options and takes the connection over, which must be outside any transaction.
Result<ExportEntry> create_export_snapshot(sql::Connection store, const ExportOptions& options);

}  // namespace zarvick
