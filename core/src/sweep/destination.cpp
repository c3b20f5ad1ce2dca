#include "sweep/destination.h"

#include <unordered_map>

#include "base/number.h"
#include "base/output.h"
#include "base/text.h"
#include "json/write.h"
#include "source/table.h"
#include "sql/transaction.h"
#include "sweep/field_hash.h"
#include "sweep/hooks.h"

namespace zarvick {

struct CountedTable {
  std::string_view name;
  /// How its deleted rows are named in `evidence_tombstones`.
  std::string_view tombstone_kind;
  /// What a source must replay for its rows here to count.
  Replay replay;
  /// Whether a row here makes its session present.
  bool shows_presence;
};

namespace {

/// In the order of `RowCounts`.
constexpr CountedTable COUNTED_TABLES[] = {
    {"session_events", "session_event", Replay::Events, true},
    {"tool_calls", "tool_call", Replay::Events, false},
    {"file_edits", "file_edit", Replay::Events, false},
    {"history", "history", Replay::EventsAndHistory, true},
    {"session_markers", "session_marker", Replay::EventsAndHistory, true},
    {"sessions", "session", Replay::Events, true},
};

// Beyond these, counting everything is cheaper than following the changes.
constexpr size_t MAX_SCANNED_ROWS = 20'000;
constexpr size_t MAX_TOUCHED_SESSIONS = 256;

/// The unary plus keeps the planner on the index of revisions.
constexpr std::string_view CHANGED_SINCE = "revision > ?1 AND +source IN (SELECT value FROM json_each(?2))";

// The unary plus on the id keeps a count of history on an index by source, whose pages are a small part of the table's.
// No row has an id past the largest, so then the ids need not be read at all.
constexpr uint64_t HISTORY_SOURCES_BASIS = 0x5d1c0f3a2b6e9487;

constexpr std::string_view HISTORY_UP_TO =
    "SELECT CASE WHEN ?1 >= (SELECT COALESCE(MAX(id), 0) FROM history) "
    "THEN (SELECT COUNT(*) FROM history WHERE source IN (SELECT value FROM json_each(?2))) "
    "ELSE (SELECT COUNT(*) FROM history WHERE +id <= ?1 AND source IN (SELECT value FROM json_each(?2))) END";

Replay replay_of(SourceTable sources, const SourceDescriptor& source) {
  if (!source.is_plugin()) return sweep_hooks(&source).replay;
  const auto kinds = connector_evidence_kinds(sources, source.source);
  const bool has_history = contains(kinds, EvidenceKind::History) || contains(kinds, EvidenceKind::SessionMarker);
  return has_history ? Replay::EventsAndHistory : Replay::Events;
}

bool is_present(const RowCounts& counts) {
  for (size_t slot = 0; slot < counts.size(); ++slot) {
    if (COUNTED_TABLES[slot].shows_presence && counts[slot] > 0) return true;
  }
  return false;
}

/// Adds the sessions of rows of (source, optional session id); false when there are too many of either.
Result<bool> collect_touched(sql::Statement rows, SessionSet& touched) {
  for (size_t scanned = 1; TRY(rows.next()); ++scanned) {
    const auto [source, session_id] = TRY(rows.read<std::string_view, TextView>());
    if (session_id) touched.insert(SessionKey(source, *session_id).owned());
    if (scanned >= MAX_SCANNED_ROWS || touched.size() > MAX_TOUCHED_SESSIONS) return false;
  }
  return true;
}

}  // namespace

std::string destination_head_text(const FeedHead& head) { return fmt::format("{}:{}", head.revision, head.epoch); }

Destination::Destination(sql::Connection& store, SourceTable sources) : store_(store) {
  for (const auto* source : sources) {
    const Replay replay = replay_of(sources, *source);
    if (replay != Replay::Nothing) event_sources_.ids.push_back(source->source);
    if (replay == Replay::EventsAndHistory) history_sources_.ids.push_back(source->source);
  }
  for (auto* list : {&event_sources_, &history_sources_}) list->json = json::to_text(json::array_of(list->ids));
}

const Destination::SourceList& Destination::sources_of(const CountedTable& table) const {
  return table.replay == Replay::Events ? event_sources_ : history_sources_;
}

// --- Counting ---

Result<DestinationCounts> Destination::count_rows_per_session(SessionSet* present) {
  std::unordered_map<uint64_t, RowCounts> counts;
  for (size_t slot = 0; slot < std::size(COUNTED_TABLES); ++slot) {
    const CountedTable& table = COUNTED_TABLES[slot];
    const auto query = fmt::format(
        "SELECT source, session_id, COUNT(*) FROM {} WHERE session_id IS NOT NULL "
        "AND source IN (SELECT value FROM json_each(?)) GROUP BY source, session_id",
        table.name);
    auto rows = TRY(store_.query(query, sources_of(table).json));
    while (TRY(rows.next())) {
      const auto [source, session_id, count] = TRY(rows.read<std::string_view, std::string_view, uint64_t>());
      const SessionKey session(source, session_id);
      counts[destination_session_key(session)][slot] = count;
      if (present && table.shows_presence) present->insert(session.owned());
    }
  }
  std::vector<DestinationCounts::Entry> entries;
  entries.reserve(counts.size());
  for (const auto& [key, rows] : counts) entries.push_back({key, rows});
  return DestinationCounts::from_entries(std::move(entries));
}

Result<RowCounts> Destination::count_one_session_rows(SessionKey session) {
  RowCounts counts{};
  for (size_t slot = 0; slot < counts.size(); ++slot) {
    const CountedTable& table = COUNTED_TABLES[slot];
    if (!contains(sources_of(table).ids, session.source)) continue;
    const auto query = fmt::format("SELECT COUNT(*) FROM {} WHERE source = ?1 AND session_id = ?2", table.name);
    counts[slot] = TRY(store_.one<uint64_t>(query, session.source, session.session_id));
  }
  return counts;
}

Result<int64_t> Destination::count_history_up_to(int64_t max_id) {
  return store_.one<int64_t>(HISTORY_UP_TO, max_id, history_sources_.json);
}

/// The count reads no id, since none is past the largest.
Result<HistoryWatermark> Destination::history_watermark() {
  return store_.one<HistoryWatermark>(
      "SELECT m, (SELECT COUNT(*) FROM history WHERE source IN (SELECT value FROM json_each(?1))) "
      "FROM (SELECT COALESCE(MAX(id), 0) AS m FROM history)",
      history_sources_.json);
}

std::string Destination::history_sources_tag() const {
  return fmt::format("{:016x}", hash_fields(HISTORY_SOURCES_BASIS, {history_sources_.json}));
}

std::string Destination::history_watermark_text(const FeedHead& head, const HistoryWatermark& history) const {
  return fmt::format("{} {} {} {}", destination_head_text(head), history.max_id, history.count, history_sources_tag());
}

std::optional<HistoryWatermark> Destination::read_history_watermark(std::string_view text, const FeedHead& head) const {
  const auto parts = split(text, " ");
  if (parts.size() != 4 || parts[0] != destination_head_text(head) || parts[3] != history_sources_tag()) {
    return std::nullopt;
  }
  const auto max_id = parse_integer<int64_t>(parts[1]), count = parse_integer<int64_t>(parts[2]);
  if (!max_id || !count) return std::nullopt;
  return HistoryWatermark{.max_id = *max_id, .count = *count};
}

Result<DestinationState> Destination::recount() {
  // The data version and the head are read first, so that whatever is written during the count is looked at again by
  // the next advance.
  DestinationState state{.data_version = data_version()};
  state.head = ok(read_change_feed_head(store_));
  state.history = TRY(history_watermark());
  state.counts = TRY(count_rows_per_session(&state.present_sessions.emplace()));
  return state;
}

// --- Following the change feed ---

std::optional<int64_t> Destination::data_version() {
  const auto version = ok(store_.content_version());
  return version ? std::optional(version->data_version) : std::nullopt;
}

Result<DestinationState> Destination::advance_destination(std::optional<DestinationState> previous) {
  if (previous && previous->head) {
    const auto carried = carry_forward(*previous);
    if (carried.value_or(false)) return std::move(*previous);
    if (!carried) print_progress("  [sync] could not carry the destination counts forward: {}", carried.error());
  }
  return recount();
}

Result<bool> Destination::carry_forward(DestinationState& state) {
  const auto snapshot = TRY(sql::Savepoint::begin(store_, "destination_advance"));
  const FeedHead previous = *state.head;
  const auto version = data_version();
  state.head = ok(read_change_feed_head(store_));
  if (!state.head || state.head->epoch != previous.epoch || state.head->revision < previous.revision) return false;
  if (state.head->revision != previous.revision) {
    const auto revision = saturating_cast<int64_t>(previous.revision);
    const bool alone = version && state.data_version == version;
    state.touched_sessions.clear();
    if (!TRY(history_only_grew(state.history, revision, alone))) return false;
    for (const auto& table : COUNTED_TABLES) {
      if (!TRY(scan_table(table, revision, state.touched_sessions))) return false;
    }
    TRY(recount_touched(state));
  }
  state.data_version = version;
  return true;
}

/// A history row that was deleted or rewritten no longer tells which session it belonged to. A deletion leaves a
/// tombstone, which only a later row of the same identity removes, or a writer that deletes tombstones itself, which
/// this process never does. So while the counting connection has written `alone` since the head and has written no
/// listed history, history is as it was, and the count that reveals a row gone without a trace is not needed.
Result<bool> Destination::history_only_grew(const HistoryWatermark& previous, int64_t revision, bool alone) {
  using Traces = std::pair<bool, bool>;
  const auto query = fmt::format(
      "SELECT NOT EXISTS (SELECT 1 FROM evidence_tombstones WHERE kind = 'history' AND {0}) "
      "AND NOT EXISTS (SELECT 1 FROM history WHERE {0} AND +id <= ?3), "
      "EXISTS (SELECT 1 FROM history WHERE {0})",
      CHANGED_SINCE);
  const auto [unchanged, written] = TRY(store_.one<Traces>(query, revision, history_sources_.json, previous.max_id));
  if (!unchanged) return false;
  if (alone && !written) return true;
  return TRY(count_history_up_to(previous.max_id)) == previous.count;
}

Result<bool> Destination::scan_table(const CountedTable& table, int64_t revision, SessionSet& touched) {
  const auto written = fmt::format("SELECT source, session_id FROM {} WHERE {}", table.name, CHANGED_SINCE);
  const auto deleted = fmt::format("SELECT source, session_id FROM evidence_tombstones WHERE kind = '{}' AND {}",
                                   table.tombstone_kind, CHANGED_SINCE);
  for (const auto& query : {written, deleted}) {
    if (!TRY(collect_touched(TRY(store_.query(query, revision, sources_of(table).json)), touched))) return false;
  }
  return true;
}

Result<void> Destination::recount_touched(DestinationState& state) {
  for (const auto& session : state.touched_sessions) {
    const RowCounts counts = TRY(count_one_session_rows(session));
    state.counts.set(destination_session_key(session), counts);
    if (!state.present_sessions) continue;
    state.present_sessions->erase(session);
    if (is_present(counts)) state.present_sessions->insert(session);
  }
  if (TRY(store_.one<int64_t>("SELECT COALESCE(MAX(id), 0) FROM history")) != state.history.max_id) {
    state.history = TRY(history_watermark());
  }
  return {};
}

}  // namespace zarvick
