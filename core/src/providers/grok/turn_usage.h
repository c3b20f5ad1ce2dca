#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "providers/grok/updates.h"
#include "sql/connection.h"

// A turn's facts are stored in the `token_json` of one of its events. Where the usage log covers the turn as well,
// its "usage" becomes "turn_usage", which is kept but not counted. All of this runs in the caller's transaction.

namespace zarvick::grok {

/// When the usage log's calls for one session were made.
class LoggedTimes {
 public:
  static Result<LoggedTimes> read(sql::Connection& store, std::string_view session_id);

  /// A call without a time may belong to any turn.
  bool covers_every_turn() const { return !times_.empty() && !times_.front(); }
  /// Both ends belong to the turn.
  bool covers(std::optional<int64_t> start_ms, std::optional<int64_t> end_ms) const;

 private:
  /// Ascending, after those that are absent.
  std::vector<std::optional<int64_t>> times_;
};

/// Answers false, and writes nothing, for a turn of which nothing is known.
Result<bool> write_turn_usage(sql::Connection& store, std::string_view session_id, std::string_view event_uid,
                              const UpdateTurn& turn, const LoggedTimes& logged);

/// Takes the turns' facts off every local event of the session but these.
Result<void> clear_grok_update_usage(sql::Connection& store, std::string_view session_id,
                                     std::span<const std::string> kept_uids);

/// Stops counting the usage of the turns that the log covers.
Result<void> yield_turn_usage_to_log(sql::Connection& store, std::string_view session_id);

/// Records how many turns the session has, for some of them leave no event.
Result<void> upsert_grok_session_turns(sql::Connection& store, std::string_view session_id, uint64_t turns);

/// How many of a session's turns take their usage from where.
struct TurnCoverage {
  uint64_t from_log = 0;
  uint64_t from_updates = 0;
  uint64_t without_usage = 0;
};

Result<TurnCoverage> grok_usage_turn_coverage(sql::Connection& store, std::string_view session_id);

}  // namespace zarvick::grok
