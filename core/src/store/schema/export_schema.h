#pragma once

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick {

/// Records a digest of each kind's export columns. Consumers hold copies made under the digests recorded before, so
/// when the store `had_feed`, rows that now export more get fresh revisions, and a kind that is no longer exported
/// ends the epoch.
Result<void> sync_export_schema(sql::Connection& store, bool had_feed);

}  // namespace zarvick
