#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_code.h"
#include "change_feed/watermark.h"
#include "sql/connection.h"
#include "store/change_kind.h"

// A consumer's cursor is a named, durable position in the stream of one set of kinds. A drain of another set can
// neither start from it nor move it.

namespace zarvick {

/// Sorted and without repeats. An absent list means every kind.
std::vector<ChangeKind> normalize_change_kinds(const std::optional<std::vector<ChangeKind>>& kinds);

/// How a cursor records a normalised list: "*" for every kind, else the names joined by commas.
std::string change_kind_set_text(std::span<const ChangeKind> kinds);

struct ConsumerCursor {
  uint64_t revision = 0;
  std::string kind_set;
};

Result<std::optional<ConsumerCursor>> consumer_cursor_row(sql::Connection& store, std::string_view consumer);

CodedError kinds_mismatch_error(std::string_view consumer, std::string_view stored_set, std::string_view drained_set);

struct CursorCommit {
  std::string_view consumer;
  std::string kind_set;
  Watermark position;
  /// A stored revision beyond the head, left by a store that was reset: the only one that a commit may lower.
  std::optional<uint64_t> stale_revision;
};

/// Moves the cursor forwards and answers where it now stands, which may be beyond the position. Changes nothing when
/// the store has another epoch, the position is beyond its head, or the cursor belongs to other kinds.
CodedResult<Watermark> commit_consumer_cursor(sql::Connection& store, const CursorCommit& commit);

}  // namespace zarvick
