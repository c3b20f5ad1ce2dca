/*
 * Reads the events of a session window: all of them, those from a sequence number on, the first
 * few, or backwards in search of a user prompt. A row with JSON text is used as it is, and one
 * without is decompressed and checked against its declared length first. The column list is chosen
 * by the database's probe but keeps its shape, so the same row code serves all schemas. Windows
 * with a cold archive are read from there instead, and the pairs of sequence number and event id
 * come from a table of their own.
 */
#include "providers/openclaw/events.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/text.h"
#include "json/parse.h"
#include "providers/openclaw/cold.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/messages.h"
#include "transcript/zstd.h"

namespace zarvick::openclaw {
namespace {

// Bounds the declared length after decompression, 4 * 1048576 = 4194304 bytes, before anything is
// decompressed.
constexpr int64_t MAX_COMPRESSED_EVENT_BYTES = 4 << 20;
constexpr size_t PRIOR_PROMPT_SCAN_EVENTS = 4096;

// The first placeholder becomes three columns, so a row has seq at 0, the payload at 1 to 3,
// created_at at 4 and the active flag at 5; append_row relies on these positions. The left join
// keeps events without an active row and marks them false.
constexpr std::string_view EVENTS = R"(
  SELECT e.seq, {}, e.created_at, a.event_seq IS NOT NULL
  FROM transcript_events e
  LEFT JOIN session_transcript_active_events a ON a.session_id = e.session_id AND a.event_seq = e.seq
  WHERE e.session_id = ?1 {} ORDER BY e.seq LIMIT {})";

// The header is found as the lowest seq, whatever its number. With events 3, 4 and 9 and a first
// seq of 5, this selects 3 and 9; with a first seq of 3 it selects all, the header still once.
constexpr std::string_view HEADER_OR_FROM_SEQ =
    "AND (e.seq = (SELECT min(seq) FROM transcript_events WHERE session_id = ?1) OR e.seq >= ?2)";

/// An event's text, its compressed text and the length that this declares.
std::string_view payload_columns(const AgentDatabase& database) {
  // The NULLs hold the places of the missing columns, so that the positions after them do not
  // shift.
  return database.probe.has_event_zstd ? "e.event_json, e.event_zstd, e.event_utf8_bytes" : "e.event_json, NULL, NULL";
}

struct CompressedEvent {
  std::optional<sql::Blob> blob;
  std::optional<int64_t> length;

  RECORD_FIELDS(blob, length)
};

Result<std::string> decompress_within(std::string_view stream, size_t length) {
  auto bytes = TRY(zstd_decompress(stream, length));
  if (!bytes) return fail("Destination buffer is too small");
  return std::move(*bytes);
}

Result<std::string> decode_event_payload(const CompressedEvent& event) {
  if (!event.blob) return LABEL.invalid_record("event has neither JSON nor zstd payload");
  // An absent length compares as less than 1, so it is refused here too and can be dereferenced
  // below.
  if (event.length < 1 || event.length > MAX_COMPRESSED_EVENT_BYTES) {
    return LABEL.invalid_record("compressed event length out of bounds");
  }
  const auto length = static_cast<size_t>(*event.length);
  auto bytes = TRY(as_invalid_record(decompress_within(event.blob->bytes, length), "zstd"));
  // Catches a payload that is too short. With 100 bytes declared, one of 120 already fails in
  // decompress_within, and one of 90 fails here.
  if (bytes.size() != length) return LABEL.invalid_record("compressed event length mismatch");
  return checked_text(std::move(bytes), "event");
}

/// Of a row that has nothing but the payload columns.
Result<json::Value> read_entry(const sql::Statement& row) {
  if (const auto text = TRY(row.get<TextView>(0))) return json::parse(*text);
  return json::parse(TRY(decode_event_payload(TRY(row.get<CompressedEvent>(1)))));
}

Result<void> append_row(Events& events, std::string_view session_id, const sql::Statement& row) {
  const auto [seq, text] = TRY(row.read<int64_t, TextView>());
  // Lives outside the `if` because the view passed to append_event may point into it.
  std::string decoded;
  if (!text) decoded = TRY(in_event_context(decode_event_payload(TRY(row.get<CompressedEvent>(2))), seq, session_id));
  const auto [created_at, active] = TRY(row.get<std::pair<int64_t, bool>>(4));
  return append_event(events, session_id, {seq, created_at, active}, text.value_or(decoded));
}

Result<Events> read_events(AgentDatabase& database, std::string_view session_id, std::string_view condition,
                           const auto&... arguments) {
  // One row beyond the maximum is asked for, so that a window that is exactly full can be told
  // from one that was cut off.
  const auto query = fmt::format(EVENTS, payload_columns(database), condition, MAX_RECORDS + 1);
  auto rows = TRY(database.connection.query(query, session_id, arguments...));
  Events events;
  while (TRY(rows.next())) {
    TRY(check_sweep_cancelled());
    TRY(append_row(events, session_id, rows));
  }
  if (events.size() > MAX_RECORDS) return fail("OpenClaw event capture exceeds safety limit");
  return events;
}

// The arguments are bound from ?1 on, so the session id must come first. The order of the rows is
// left to the selection.
Result<json::Array> read_identities(AgentDatabase& database, std::string_view selection, const auto&... arguments) {
  const auto query =
      fmt::format("SELECT seq, event_id FROM transcript_event_identities WHERE session_id = ?1 {}", selection);
  json::Array identities;
  for (auto& [seq, id] : TRY(database.connection.all<std::pair<int64_t, std::string>>(query, arguments...))) {
    identities.push_back(json::Array{seq, std::move(id)});
  }
  return identities;
}

}  // namespace

Result<Events> read_all_events(AgentDatabase& database, const Session& window) {
  if (window.cold) return read_cold_archive(database, window.native_id, *window.cold);
  return read_events(database, window.native_id, "");
}

Result<Events> read_event_window(AgentDatabase& database, std::string_view session_id, int64_t first_seq) {
  return read_events(database, session_id, HEADER_OR_FROM_SEQ, first_seq);
}

Result<json::Array> read_header_events(AgentDatabase& database, const Session& window) {
  json::Array entries;
  if (window.cold) {
    // An archive is read and verified as a whole even though only its first records are kept.
    for (auto& event : TRY(read_all_events(database, window))) {
      if (entries.size() < HEAD_RECORDS) entries.push_back(std::move(event.entry));
    }
    return entries;
  }
  const auto query = fmt::format("SELECT {} FROM transcript_events e WHERE e.session_id = ?1 ORDER BY e.seq LIMIT {}",
                                 payload_columns(database), HEAD_RECORDS);
  auto rows = TRY(database.connection.query(query, window.native_id));
  while (TRY(rows.next())) entries.push_back(TRY(read_entry(rows)));
  return entries;
}

// Goes backwards from just before `seq` and stops at the first user entry. If that one is
// synthetic the answer is no, even if a real prompt lies further back; the same holds if no user
// entry is among the 4096 events looked at.
Result<bool> scan_prior_user_prompt(AgentDatabase& database, std::string_view session_id, int64_t seq) {
  const auto query = fmt::format(
      "SELECT {} FROM transcript_events e WHERE e.session_id = ?1 AND e.seq < ?2 ORDER BY e.seq DESC LIMIT {}",
      payload_columns(database), PRIOR_PROMPT_SCAN_EVENTS);
  auto rows = TRY(database.connection.query(query, session_id, seq));
  while (TRY(rows.next())) {
    TRY(check_sweep_cancelled());
    const auto entry = TRY(read_entry(rows));
    if (is_user_entry(entry)) return !is_synthetic(entry["message"]);
  }
  return false;
}

Result<json::Array> event_identities_between(AgentDatabase& database, std::string_view session_id, int64_t low,
                                             int64_t high) {
  // Both ends are included, and a `low` above `high` gives an empty array.
  return read_identities(database, "AND seq BETWEEN ?2 AND ?3 ORDER BY seq", session_id, low, high);
}

Result<json::Array> latest_event_identities(AgentDatabase& database, std::string_view session_id, size_t count) {
  // The newest can only be cut off in descending order, hence the reversal afterwards: for seqs 5,
  // 7 and 9 and a count of 2, the query gives 9, 7 and the result is 7, 9.
  auto identities = TRY(read_identities(database, "ORDER BY seq DESC LIMIT ?2", session_id, count));
  std::ranges::reverse(identities);
  return identities;
}

}  // namespace zarvick::openclaw
