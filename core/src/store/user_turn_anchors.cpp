#include "store/user_turn_anchors.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "base/number.h"
#include "sql/probe.h"

namespace zarvick {
namespace {

constexpr std::string_view EVENT_KEY_PREFIX = "event:";
constexpr std::string_view MESSAGE_INDEX = "idx_session_events_session_message";
constexpr std::string_view PAGE_INDEX = "idx_session_events_source_page";

struct ScannedRow {
  EventCursor position;
  TextView message_id;
  bool is_user_turn = false;

  RECORD_FIELDS(position, message_id, is_user_turn)
};

/// The row that `user_turn_key` would have made this key from.
std::optional<int64_t> row_named_by(std::string_view turn_key) {
  const auto id = parse_integer<int64_t>(strip_prefix(turn_key, EVENT_KEY_PREFIX).value_or(""));
  return id && user_turn_key(std::nullopt, *id) == turn_key ? id : std::nullopt;
}

void widen(UserTurnAnchor& anchor, EventCursor row) {
  anchor.position = {std::min(anchor.position.ts_ms, row.ts_ms), std::min(anchor.position.id, row.id)};
  anchor.last_ts_ms = std::max(anchor.last_ts_ms, row.ts_ms);
}

/// Finds all the rows of a turn from one of them.
class TurnLookup {
 public:
  TurnLookup(sql::Connection& store, SessionKey session, std::string_view index)
      : store_(store),
        session_(session),
        by_message_(fmt::format("SELECT ts_ms, id FROM session_events INDEXED BY {} "
                                "WHERE source = ? AND session_id = ? AND message_id = ? AND {}",
                                index, USER_TURN_PREDICATE)),
        by_row_id_(fmt::format("SELECT ts_ms, id FROM session_events WHERE source = ? AND session_id = ? AND id = ? "
                               "AND NULLIF(message_id, '') IS NULL AND {}",
                               USER_TURN_PREDICATE)) {}

  /// Both lookups serve an event key, because a message id may read like one.
  Result<UserTurnAnchor> anchor_of(const std::string& turn_key, EventCursor row) const {
    UserTurnAnchor anchor{.turn_key = turn_key, .position = row, .last_ts_ms = row.ts_ms};
    if (TRY(add_rows(anchor, by_message_, turn_key))) anchor.message_id = turn_key;
    if (const auto row_id = row_named_by(turn_key)) TRY(add_rows(anchor, by_row_id_, *row_id));
    return anchor;
  }

 private:
  /// Answers whether there were any.
  Result<bool> add_rows(UserTurnAnchor& anchor, std::string_view lookup, sql::ValueView key) const {
    const auto rows = TRY(store_.all<EventCursor>(lookup, session_.source, session_.session_id, key));
    for (const EventCursor row : rows) widen(anchor, row);
    return !rows.empty();
  }

  sql::Connection& store_;
  SessionKey session_;
  std::string by_message_;
  std::string by_row_id_;
};

Result<sql::Statement> scan_session(sql::Connection& store, SessionKey session, std::optional<EventCursor> after) {
  sql::Query scan(fmt::format("SELECT ts_ms, id, NULLIF(message_id, ''), CASE WHEN {} THEN 1 ELSE 0 END "
                              "FROM session_events WHERE source = ? AND session_id = ?",
                              USER_TURN_PREDICATE),
                  session.source, session.session_id);
  if (after) scan.add(" AND (ts_ms, id) > (?, ?)", after->ts_ms, after->id);
  scan.add(" ORDER BY ts_ms, id");
  return store.query(scan.text, scan.arguments);
}

using FoundAnchors = std::map<EventCursor, UserTurnAnchor>;

/// The scan meets each turn first at the turn's least time, but turns of one time in any order of their ids. So the
/// page is settled once there is a turn to spare and no turn can still begin at the time of the page's last.
bool is_settled(const FoundAnchors& found, int64_t limit, int64_t scan_ts_ms, std::optional<int64_t> filled_at_ms) {
  return std::ssize(found) > limit && scan_ts_ms > filled_at_ms;
}

}  // namespace

std::string user_turn_key(TextView message_id, int64_t row_id) {
  return message_id ? std::string(*message_id) : fmt::format("{}{}", EVENT_KEY_PREFIX, row_id);
}

Result<Page<UserTurnAnchor>> session_user_turns_page(sql::Connection& store, SessionKey session, int64_t limit,
                                                     std::optional<EventCursor> after) {
  auto rows = TRY(scan_session(store, session, after));
  const TurnLookup lookup(store, session, TRY(sql::index_exists(store, MESSAGE_INDEX)) ? MESSAGE_INDEX : PAGE_INDEX);
  std::unordered_set<std::string> seen_keys;
  FoundAnchors found;
  std::optional<int64_t> filled_at_ms;

  while (TRY(rows.next())) {
    const auto row = TRY(rows.read<ScannedRow>());
    if (is_settled(found, limit, row.position.ts_ms, filled_at_ms)) break;
    if (!row.is_user_turn) continue;
    const auto [key, is_new] = seen_keys.insert(user_turn_key(row.message_id, row.position.id));
    if (!is_new) continue;

    const auto anchor = TRY(lookup.anchor_of(*key, row.position));
    if (after && anchor.position <= *after) continue;  // The turn began on an earlier page.
    if (!found.emplace(anchor.position, anchor).second) return fail("two user turns share an anchor");
    if (std::ssize(found) == limit) filled_at_ms = row.position.ts_ms;
  }

  std::vector<UserTurnAnchor> anchors;
  for (auto& [position, anchor] : found) anchors.push_back(std::move(anchor));
  return cut_page(std::move(anchors), limit);
}

}  // namespace zarvick
