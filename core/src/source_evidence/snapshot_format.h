#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "source_evidence/record.h"

namespace zarvick {

/// The payload text of each row of a snapshot, by evidence uid.
using SnapshotRows = std::map<std::string, std::string>;

/// Cuts an evidence snapshot into at least one row.
Result<SnapshotRows> split_snapshot(const json::Value& snapshot);

/// A snapshot's rows as they are written: their uids in order, and the payload text of the row at a position of
/// `uids`, made only when that row is written.
struct SnapshotRowList {
  std::vector<std::string> uids;
  std::function<Result<std::string>(size_t position)> payload;
};

/// The rows that `split_snapshot` cuts a "records" snapshot into, as a list that refers to the snapshot.
Result<SnapshotRowList> split_record_snapshot(const RecordSnapshot& snapshot);
/// A list of rows that are already made.
SnapshotRowList listed_rows(const SnapshotRows& rows);

/// Puts a snapshot together again from the payloads of its rows, given in the order of their uids.
Result<json::Value> join_snapshot(json::Array payloads);

}  // namespace zarvick
