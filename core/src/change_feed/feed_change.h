#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "change_feed/typed_row.h"
#include "json/value.h"
#include "store/change_kind.h"

namespace zarvick {

/// One record that was written, in the state it has now, or one that was deleted.
struct FeedChange {
  struct Upsert {
    /// Every export column.
    json::Object columns;
    TypedRow payload;
  };

  uint64_t revision = 0;
  ChangeKind kind = {};
  /// The source as it is stored, and the id of the known source that this names.
  std::string source_name = {};
  TextView source = {};
  /// The owning session; empty for a prompt without one, and for every deleted prompt.
  std::string session_id = {};
  std::string record_key = {};
  /// The kind's name and the values of its identity columns: the same for a record's upserts and its deletion.
  json::Array key = {};
  /// Absent for a deletion.
  std::optional<Upsert> upsert = {};
};

}  // namespace zarvick
