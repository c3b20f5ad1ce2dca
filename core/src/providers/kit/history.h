#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/record.h"
#include "ingest/presence.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// The table `history` holds a prompt once for each source and time, under whichever session stored it first. So when a
// session loses a prompt, the row may have to move to another session instead of going.

namespace zarvick::kit {

/// "{time}:{prompt hash}", which names a history row within its source.
std::string history_key(int64_t timestamp_ms, std::string_view prompt_hash);

/// Settles the history rows of a session whose latest read produced only the `kept` ones.
using HistoryStep = Result<void> (*)(sql::Connection& store, SessionKey session, const RowKeys& kept);

/// The usual step. A row is matched with the user message that has its text at its time, the session's own first and
/// otherwise that of the smallest session id. Matched rows take that message's project; rows that are not kept also
/// move to its session, or are deleted when nothing matches.
Result<void> reconcile_history_rows(sql::Connection& store, SessionKey session, const RowKeys& kept);

/// The session in which a user message says what a prompt does.
struct Carrier {
  std::string session_id;
  std::optional<std::string> project;
  /// Whether a row that stays where it is takes the project too.
  bool refreshes_project = true;

  RECORD_FIELDS(session_id, project)
};

using TimedText = std::pair<int64_t, std::string>;
using Carriers = std::map<TimedText, Carrier>;

/// The usual step with another way to find the best carriers, which is asked only when the session has rows.
Result<void> settle_history_rows(sql::Connection& store, SessionKey session, const RowKeys& kept,
                                 const std::function<Result<Carriers>()>& find);

/// What follows FROM to select the history rows `h` of session (?1, ?2) that managed remote evidence names.
inline constexpr std::string_view REMOTE_BACKED_HISTORY =
    "observation_evidence oe CROSS JOIN history h "
    "WHERE oe.source = ?1 AND oe.session_id = ?2 AND oe.location = 'remote' "
    "AND h.source = oe.source AND h.session_id = oe.session_id "
    "AND h.timestamp_ms = json_extract(oe.payload_json, '$.item.record.payload.timestamp_ms') "
    "AND h.prompt = json_extract(oe.payload_json, '$.item.record.payload.prompt') "
    "AND json_extract(oe.payload_json, '$.item.managed') = 1 "
    "AND json_extract(oe.payload_json, '$.item.record.kind') = 'history'";

}  // namespace zarvick::kit
