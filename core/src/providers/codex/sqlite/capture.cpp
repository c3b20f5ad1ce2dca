/*
 * Reads one thread from Codex's pair of databases into a `Capture`, and derives a record count and
 * a content hash from it. The state database comes first: it gives the thread row and its edges,
 * and the history step then needs that row's id to load the items and turns. Too many rows make
 * the read fail rather than return a shortened capture.
 */
#include "providers/codex/sqlite/capture.h"

#include "base/cancellation.h"
#include "base/hash.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view TOO_MANY_EDGES = "Codex edges exceed safety limit";

// Asks for one row more than allowed, to tell a full result from one that is too long: with a
// limit of 3 it asks for 4, accepts 3 and fails on 4. The query must take the thread id as its one
// parameter and end where a LIMIT can follow.
template <class Row>
Result<std::vector<Row>> read_bounded(sql::Connection& database, std::string_view query, std::string_view thread_id,
                                      std::string_view too_many) {
  auto rows = TRY(database.all<Row>(fmt::format("{} LIMIT {}", query, SAFETY_LIMIT + 1), thread_id));
  if (rows.size() > SAFETY_LIMIT) return fail("{}", too_many);
  return rows;
}

Result<Capture> read_codex_thread_and_edges(sql::Connection& state, std::string_view thread_id) {
  auto thread = TRY(read_codex_thread_row(state, thread_id));
  if (!thread) return fail("SESSION_SOURCE_UNAVAILABLE: Codex thread missing");
  // Edges in both directions, to the parent as well as to the children. Their order is fixed
  // because they go into the content hash.
  auto edges = TRY(read_bounded<Edge>(
      state,
      "SELECT parent_thread_id, child_thread_id, status FROM thread_spawn_edges "
      "WHERE parent_thread_id = ?1 OR child_thread_id = ?1 ORDER BY parent_thread_id, child_thread_id",
      thread_id, TOO_MANY_EDGES));
  return Capture{.thread = std::move(*thread), .edges = std::move(edges)};
}

Result<Item> codex_item_from_row(const sql::Statement& row) {
  auto [id, turn_id, ordinal, ts, kind, text] =
      TRY(row.read<std::string, std::optional<std::string>, int64_t, int64_t, std::string, std::string_view>());
  json::Value value = TRY(with_context(json::parse(text), "malformed Codex thread item"));
  // The id in the JSON must repeat that of the column. An id that is missing or not a text fails
  // here too.
  if (value["id"].string() != id) return fail("Codex item ID mismatch");
  return Item{std::move(id), std::move(turn_id), ts, std::move(kind), std::move(value)};
}

Result<std::vector<Item>> read_items(sql::Connection& history, std::string_view thread_id) {
  auto rows = TRY(
      history.query("SELECT item_id, turn_id, rollout_ordinal, created_at_ms, item_type, item_json FROM thread_items "
                    "WHERE thread_id = ? AND rollout_ordinal > -1 ORDER BY rollout_ordinal",
                    thread_id));
  std::vector<Item> items;
  // Read row by row, unlike the turns and edges, so that a cancelled sweep can stop between items
  // and each JSON text is parsed while its row is current.
  while (TRY(rows.next())) {
    TRY(check_sweep_cancelled());
    // Tested before adding, so exactly `SAFETY_LIMIT` items pass and the next row fails.
    if (items.size() == SAFETY_LIMIT) return fail("Codex thread item capture exceeds safety limit");
    items.push_back(TRY(codex_item_from_row(rows)));
  }
  return items;
}

Result<void> read_codex_thread_history(sql::Connection& history, Capture& capture) {
  // A reference into the capture, so what is attached to the thread here reaches the caller.
  Thread& thread = capture.thread;
  const bool is_projected = TRY(attach_projection_state(history, thread));
  capture.items = TRY(read_items(history, thread.id));
  capture.turns = TRY(read_bounded<Turn>(
      history, "SELECT turn_id, started_at, error_json FROM thread_turns WHERE thread_id = ? ORDER BY rollout_ordinal",
      thread.id, "Codex turn capture exceeds safety limit"));
  // Comes last, so an error in reading the items or turns is reported ahead of this one. A thread
  // that is not projected passes whatever its rollout's state.
  if (is_projected && thread.rollout_is_complete()) return fail("SESSION_SOURCE_MISMATCH: Codex rollout is complete");
  return {};
}

}  // namespace

uint64_t Capture::record_count() const {
  uint64_t count = items.size() + turns.size();
  // Counts through related captures at any depth. The thread rows and edges are not counted.
  for (const Capture& relative : related) count += relative.record_count();
  return count;
}

Result<Capture> capture_codex_sqlite_thread(const ProviderRoots& roots, SqliteLocator locator) {
  const auto pair = TRY(pair_of_state_path(roots, locator.state_path));
  // Finding no pair is not an error of the look-up itself, so it is turned into one here.
  if (!pair) return fail("SESSION_SOURCE_UNAVAILABLE: Codex SQLite history unavailable");
  Capture capture = TRY(
      pair->read_state([&](sql::Connection& state) { return read_codex_thread_and_edges(state, locator.thread_id); }));
  TRY(pair->read_history([&](sql::Connection& history) { return read_codex_thread_history(history, capture); }));
  return capture;
}

std::string capture_content_hash(const Capture& capture) {
  const Thread& thread = capture.thread;
  // Covers the chosen thread fields, the items, turns and edges. Related captures are left out, so
  // a change in them alone gives the same hash. Arrays are hashed in order, which is why the
  // queries sort their rows.
  json::Object content{{"source", thread.source}, {"thread_source", thread.thread_source},
                       {"cwd", thread.cwd},       {"branch", thread.branch},
                       {"model", thread.model},   {"tokens_used", thread.tokens_used}};
  content.set("items", json::to_value(capture.items));
  content.set("turns", json::to_value(capture.turns));
  content.set("edges", json::to_value(capture.edges));
  return sha256_hex(json::to_text(json::Value(std::move(content))));
}

// The threads that an item hands work to, in the item's order and with repeats kept. The views
// point into `item`, which must outlive them. Other kinds of item give an empty list.
std::vector<std::string_view> delegated_threads(const Item& item) {
  std::span<const json::Value> ids;
  // The single id is viewed as a list of one, so that the text check below also covers a missing
  // id.
  if (item.kind == "subAgentActivity") ids = {&item.value["agentThreadId"], 1};
  if (item.kind == "collabAgentToolCall") ids = item.value["receiverThreadIds"].items();
  std::vector<std::string_view> threads;
  for (const json::Value& id : ids) {
    if (id.is_string()) threads.push_back(*id.string());
  }
  return threads;
}

// Direct children only, by id; a caller that wants deeper descendants has to ask again for each
// child.
Result<std::vector<std::string>> read_codex_spawn_children(sql::Connection& state, std::string_view thread_id) {
  return read_bounded<std::string>(
      state, "SELECT child_thread_id FROM thread_spawn_edges WHERE parent_thread_id = ? ORDER BY child_thread_id",
      thread_id, TOO_MANY_EDGES);
}

}  // namespace zarvick::codex
