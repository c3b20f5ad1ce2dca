#pragma once

#include "ingest/relationship_edge.h"
#include "ingest/rows.h"
#include "providers/codex/sqlite/capture.h"
#include "providers/codex/sqlite/rollout_twins.h"

namespace zarvick::codex {

/// Writes the rows of one capture, and leaves out the events that the thread's rollout has already given.
class ItemRows {
 public:
  ItemRows(sql::Connection& store, const Thread& thread, RolloutTwins twins)
      : store(store), thread(thread), twins_(std::move(twins)) {}

  sql::Connection& store;
  const Thread& thread;

  SessionKey session() const { return {SOURCE, thread.id}; }

  /// Adds what the row takes from the item and the thread; its uid is the item's id unless it has one.
  /// Answers whether it was written.
  Result<bool> add_event(const Item& item, SessionEventRow row);
  /// A rollout may have a patch's call and not the files that it changed.
  bool rollout_has_call_without_edits(const Item& item) const;
  /// For the image in part number `index` of a user's message.
  Result<void> add_image(const Item& item, size_t index, std::string_view text);

  Result<void> add_marker(std::string_view uid, int64_t ts_ms, std::string_view kind, const json::Value& payload,
                          TextView turn_id = std::nullopt);
  /// Adds whether the child has events.
  Result<void> add_delegation(RelationshipEdgeRow edge);

 private:
  Result<void> write_event(const Item& item, SessionEventRow row);
  Result<bool> is_stored_under_another_uid(const Item& item, const SessionEventRow& row);
  Result<bool> overlaps_rollout(const Item& item, std::string_view uid, const RolloutTwins::Content& content);

  RolloutTwins twins_;
};

}  // namespace zarvick::codex
