#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "export/selection.h"
#include "json/record.h"
#include "sql/connection.h"

namespace zarvick {

inline constexpr uint32_t EXPORT_SCHEMA_VERSION = 2;

/// The bounds of one page.
struct ExportLimits {
  uint64_t max_batch_records = 0;
  /// Of the page's whole JSON text.
  uint64_t max_batch_bytes = 0;
  /// Rows looked at, whether they are selected or not.
  uint64_t max_scan_records = 0;

  RECORD_FIELDS(max_batch_records, max_batch_bytes, max_scan_records)
};

struct ExportPage {
  /// Absent on the last page. A page may be empty and still have one.
  std::optional<std::string> next_cursor;
  std::string origin_id;
  /// Each was written once, to be measured, and is answered as it stands.
  std::vector<json::Raw> records = {};
  uint32_t schema_version = EXPORT_SCHEMA_VERSION;

  RECORD_FIELDS(next_cursor, origin_id, records, schema_version)
};

/// How far a scan has got: the kinds it has finished, and the last row it has read of the next.
struct ExportPosition {
  size_t kinds_done = 0;
  int64_t last_rowid = 0;
};

/// Adds the selected rows after `start` to an empty page until a limit is reached, and answers where the next page
/// starts. Removes the page's `next_cursor` when the scan has run through every kind.
Result<ExportPosition> fill_export_page(sql::Connection& store, const ExportFilter& filter, ExportLimits limits,
                                        ExportPosition start, ExportPage& page);

}  // namespace zarvick
