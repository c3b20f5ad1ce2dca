#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "change_feed/feed_change.h"
#include "change_feed/session_store.h"
#include "change_feed/watermark.h"
#include "source/descriptor.h"
#include "store/session_identity.h"

namespace zarvick {

inline constexpr size_t DEFAULT_CHANGE_BATCH = 1000;
inline constexpr size_t MAX_CHANGE_BATCH = 10'000;

struct ChangeQuery {
  /// Absent means every kind.
  std::optional<std::vector<ChangeKind>> kinds = {};
  /// The cursor that `Watermark::CONSUMER` starts from and `Changes::commit` moves.
  std::optional<std::string> consumer = {};
  /// Only the changes that this session owns. Cannot be combined with a consumer.
  std::optional<SessionIdentity> session = {};
  /// How many changes are fetched at a time; 0 means the default.
  size_t limit = 0;
};

/// A drain: every change above its start, up to the head that the store had when it was opened, by ascending revision.
/// A row that is written meanwhile moves beyond that head, and is left to the next drain. It holds no transaction
/// between batches. For one thread at a time.
class Changes {
 public:
  /// The next change, or nothing at the end. An error ends the drain.
  CodedResult<std::optional<FeedChange>> next_change();

  /// Where a later drain would go on: the last change answered, or the head once the end has been.
  Watermark position() const { return position_; }
  Watermark head() const { return head_; }
  const std::optional<std::string>& consumer() const { return query_.consumer; }

  /// Stores the position as the consumer's cursor and answers the cursor, which never moves back. Needs a writable
  /// handle.
  CodedResult<Watermark> commit() const;

 private:
  friend CodedResult<Changes> changes_since(SourceTable, const SessionStore&, Watermark, ChangeQuery);

  Changes(SourceTable sources, SessionStore store, PooledReadConnection connection, ChangeQuery query);

  CodedResult<void> resolve_drain_start(Watermark from);
  CodedResult<void> check_start(Watermark from);
  CodedResult<void> fill();

  SourceTable sources_;
  SessionStore store_;
  PooledReadConnection connection_;
  ChangeQuery query_;
  std::vector<ChangeKind> kinds_;
  Watermark head_;
  Watermark position_;
  std::optional<uint64_t> stale_cursor_;
  std::list<FeedChange> batch_;
  bool done_ = false;
};

/// Opens a drain. A position that this store did not issue, or that lies beyond its head, is WATERMARK_AHEAD_OF_STORE:
/// the store was replaced or reset, and the caller must start over.
CodedResult<Changes> changes_since(SourceTable sources, const SessionStore& store, Watermark from, ChangeQuery query);

}  // namespace zarvick
