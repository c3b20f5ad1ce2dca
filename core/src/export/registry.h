#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "export/snapshot.h"
#include "sql/connection.h"

// The process's open export snapshots, at most 32, kept between calls. Any thread may call these; they take turns.
// Calls measure expiry by the caller's clock. An open snapshot holds back the store's log, so a thread of its own
// also closes those that have expired by the system's clock; it never keeps the process alive.

namespace zarvick {

/// Opens a snapshot, which takes the connection over, and keeps it.
Result<ExportHandle> register_export_snapshot(sql::Connection store, const ExportOptions& options);

/// Reads a page of the snapshot that answers `cursor`. An expired snapshot is closed instead.
Result<std::shared_ptr<const ExportPage>> export_snapshot_page(std::string_view cursor, int64_t now_ms);

/// An id that names no snapshot is no error.
void remove_export_snapshot(std::string_view snapshot_id);

/// Closes the oldest expired snapshots, at most `limit` of them, and answers how many.
Result<size_t> expire_export_snapshots(int64_t now_ms, uint64_t limit);

}  // namespace zarvick
