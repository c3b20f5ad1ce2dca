#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "json/value.h"

namespace zarvick::mistral_vibe {

/// A session's snapshot while deltas change it. Its history is kept apart and indexed by id, since Vibe replaces an
/// entry many times as it streams in.
class Projection {
 public:
  explicit Projection(json::Value snapshot);

  /// Applies an array of operations in order. After a failure the projection is of no further use.
  Result<void> apply_delta(const json::Value& delta);

  json::Value into_snapshot() &&;

 private:
  /// The id and the position of each entry that has an id. Ids need not be unique.
  using Index = std::set<std::pair<std::string, size_t>>;

  Result<void> apply(const json::Value& operation);
  Result<void> set_envelope(json::Value state);
  Result<void> remove_entry(std::string_view id);
  Result<void> replace_entry(std::string_view id, json::Value entry);
  void set_entries(json::Array entries);
  void put(size_t position, json::Value entry);
  /// Removes the first entry that has this id, and answers where it stood.
  std::optional<size_t> take_first(std::string_view id);

  /// The snapshot, whose own entries are empty meanwhile.
  json::Value envelope_;
  std::map<size_t, json::Value> entries_;
  Index index_;
  size_t next_position_ = 0;
};

}  // namespace zarvick::mistral_vibe
