#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "json/value.h"

namespace zarvick {

/// The payload text of each row of a snapshot, by evidence uid.
using SnapshotRows = std::map<std::string, std::string>;

/// Cuts an evidence snapshot into at least one row.
Result<SnapshotRows> split_snapshot(const json::Value& snapshot);

/// Puts a snapshot together again from the payloads of its rows, given in the order of their uids.
Result<json::Value> join_snapshot(json::Array payloads);

}  // namespace zarvick
