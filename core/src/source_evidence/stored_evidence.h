#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "observations/key.h"
#include "source_evidence/snapshot_format.h"
#include "sql/connection.h"

// An observation's last evidence snapshot: a JSON object whose "format" is "records" (a `RecordSnapshot`) or one of
// the older "events", "codex-diff" and "claude". It is stored as one row for each item, so that the change feed carries
// only the items that changed.

namespace zarvick {

/// Replaces the snapshot of a stored observation, whole or not at all, and always gives the observation a new version.
Result<void> store_observation_evidence(sql::Connection& store, const ObservationKey& key, const json::Value& snapshot);
/// The same for a snapshot already cut into its rows.
Result<void> store_observation_evidence(sql::Connection& store, const ObservationKey& key, const SnapshotRowList& rows);

/// Absent when nothing is stored.
Result<std::optional<json::Value>> load_observation_evidence(sql::Connection& store, const ObservationKey& key);

/// Hands over the payload of each stored row, one at a time, in the order of their uids.
Result<void> visit_observation_evidence(sql::Connection& store, const ObservationKey& key,
                                        const std::function<Result<void>(std::string_view payload)>& visit);

}  // namespace zarvick
