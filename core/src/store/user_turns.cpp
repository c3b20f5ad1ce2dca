/*
 * Answers one page of a session's user turns. The page's anchors are fetched first and say which
 * turns there are and where each begins; then one ordered scan of the session's rows, from the
 * first anchor on, gives the turns their blocks and the ids of the messages next to them.
 * TurnBuilder holds the state of that scan and must be fed rows in order of time and id.
 */
#include "store/user_turns.h"

#include <algorithm>
#include <span>
#include <unordered_map>

#include "base/text.h"
#include "sql/consistently.h"
#include "store/user_turn_anchors.h"

namespace zarvick {
namespace {

/// Its texts are good until the statement's next step.
struct EventRow {
  EventCursor position;
  TextView message_id;
  bool is_user_turn = false;
  std::string_view role;
  std::string_view kind;
  TextView tool_use_id;
  TextView result_status;
  /// 0 for a row that cannot belong to the page.
  int64_t byte_len = 0;

  RECORD_FIELDS(position, message_id, is_user_turn, role, kind, tool_use_id, result_status, byte_len)
};

std::optional<bool> error_flag(TextView result_status) {
  if (is_one_of(result_status, {"errored", "cancelled"})) return true;
  if (result_status == "completed") return false;
  return std::nullopt;
}

UserTurnBlock block_of(const EventRow& row) {
  UserTurnBlock block{.byte_len = row.byte_len, .is_error = error_flag(row.result_status)};
  if (row.role == "tool_result" || row.kind == "tool_result") {
    block.kind = UserTurnBlockKind::ToolResult;
    block.tool_use_id = owned(row.tool_use_id);
  }
  return block;
}

/// The last two different message ids of the rows so far.
struct RecentMessages {
  std::optional<std::string> current;
  std::optional<std::string> previous;

  // A repeated id changes nothing: after A, A, B, B the current id is B and the previous one A.
  void note(std::string_view message_id) {
    if (current != message_id) previous = std::exchange(current, message_id);
  }

  // The two ids differ, so when the current one is the turn's own, the previous one is the nearest
  // other message.
  const std::optional<std::string>& other_than(std::string_view turn_key) const {
    return current == turn_key ? previous : current;
  }
};

// Stands in for feeding all earlier rows to `note`: two look-ups backward find the newest id and
// the newest that differs from it.
Result<RecentMessages> messages_before(sql::Connection& store, SessionKey session, EventCursor position) {
  const auto newest_but = [&](std::string_view excluded) {
    return store.find<std::string>(
        "SELECT message_id FROM session_events WHERE source = ? AND session_id = ? AND (ts_ms, id) < (?, ?) "
        "AND NULLIF(message_id, '') IS NOT NULL AND message_id <> ? ORDER BY ts_ms DESC, id DESC LIMIT 1",
        session.source, session.session_id, position.ts_ms, position.id, excluded);
  };
  RecentMessages messages{.current = TRY(newest_but(""))};
  if (messages.current) messages.previous = TRY(newest_but(*messages.current));
  return messages;
}

/// Builds a page's turns from the session's rows, fed in order from the first anchor on.
class TurnBuilder {
 public:
  // The turns keep the order of the anchors, so one index serves both. The map's keys are views of
  // the anchors' strings, so the anchors must outlive the builder.
  TurnBuilder(SessionKey session, std::span<const UserTurnAnchor> anchors, RecentMessages recent)
      : anchors_(anchors), recent_(std::move(recent)) {
    for (const UserTurnAnchor& anchor : anchors) {
      turn_by_key_.emplace(anchor.turn_key, turns_.size());
      turns_.push_back({.id = anchor.position.id,
                        .source = std::string(session.source),
                        .session_id = std::string(session.session_id),
                        .message_id = anchor.message_id,
                        .ts_ms = anchor.position.ts_ms});
    }
  }

  void add(const EventRow& row) {
    // Comes before the row's message is noted, so that a turn's preceding message is taken from
    // earlier rows and not from this one.
    reach_anchors(row.position);
    if (row.message_id) note_message(*row.message_id, row.position);
    if (!row.is_user_turn) return;
    const auto turn = turn_by_key_.find(user_turn_key(row.message_id, row.position.id));
    if (turn != turn_by_key_.end()) turns_[turn->second].blocks.push_back(block_of(row));
  }

  bool knows_all_neighbours() const { return reached_ == anchors_.size() && awaiting_follower_.empty(); }

  std::vector<UserTurnEntry> take_turns() { return std::move(turns_); }

 private:
  void reach_anchors(EventCursor position) {
    // An anchor need not be the position of a row: rows (10, 7) and (20, 3) of one turn give (10,
    // 3). So it is reached at the first row at or past it.
    for (; reached_ < anchors_.size() && anchors_[reached_].position <= position; ++reached_) {
      turns_[reached_].preceding_message_id = recent_.other_than(anchors_[reached_].turn_key);
      awaiting_follower_.push_back(reached_);
    }
  }

  void note_message(std::string_view message_id, EventCursor position) {
    std::erase_if(awaiting_follower_, [&](size_t turn) {
      // A row at the anchor itself or with the turn's own id leaves the turn waiting; one row may
      // end the wait of several turns.
      const bool follows = anchors_[turn].position < position && anchors_[turn].turn_key != message_id;
      if (follows) turns_[turn].following_message_id = message_id;
      return follows;
    });
    recent_.note(message_id);
  }

  std::span<const UserTurnAnchor> anchors_;
  std::vector<UserTurnEntry> turns_;  // One for each anchor.
  std::unordered_map<std::string_view, size_t> turn_by_key_;
  RecentMessages recent_;
  size_t reached_ = 0;
  std::vector<size_t> awaiting_follower_;
};

Result<std::vector<UserTurnEntry>> build_turns(sql::Connection& store, SessionKey session,
                                               std::span<const UserTurnAnchor> anchors) {
  if (anchors.empty()) return {};
  const EventCursor start = anchors.front().position;
  // Turns may overlap in time, so the page's last row need not belong to its last anchor.
  const int64_t last_ts_ms = std::ranges::max(anchors, {}, &UserTurnAnchor::last_ts_ms).last_ts_ms;
  TurnBuilder builder(session, anchors, TRY(messages_before(store, session, start)));

  const std::string scan = fmt::format(
      "SELECT ts_ms, id, NULLIF(message_id, ''), CASE WHEN {0} THEN 1 ELSE 0 END, role, kind, tool_use_id, "
      "result_status, CASE WHEN ts_ms <= ? AND {0} THEN COALESCE(payload_bytes, octet_length(text), 0) ELSE 0 END "
      "FROM session_events WHERE source = ? AND session_id = ? AND (ts_ms, id) >= (?, ?) ORDER BY ts_ms, id",
      USER_TURN_PREDICATE);
  auto rows = TRY(store.query(scan, last_ts_ms, session.source, session.session_id, start.ts_ms, start.id));
  while (TRY(rows.next())) {
    const auto row = TRY(rows.read<EventRow>());
    // Rows at the last time itself are still read, as they may hold blocks of the page. A turn
    // that no other message follows keeps the scan going to the end of the session.
    if (builder.knows_all_neighbours() && row.position.ts_ms > last_ts_ms) break;
    builder.add(row);
  }
  return builder.take_turns();
}

}  // namespace

Result<UserTurnsPage> user_turns_page(sql::Connection& store, SessionKey session, int64_t limit,
                                      std::optional<EventCursor> after) {
  // Both reads must see one state, or a row written between them could change a turn after its
  // anchor was taken.
  return sql::consistently(store, [&]() -> Result<UserTurnsPage> {
    const auto anchors = TRY(session_user_turns_page(store, session, page_size(limit), after));
    auto turns = TRY(build_turns(store, session, anchors.rows));
    return UserTurnsPage{.source = std::string(session.source),
                         .session_id = std::string(session.session_id),
                         .user_turns = std::move(turns),
                         .next_cursor = anchors.next_cursor};
  });
}

}  // namespace zarvick
