/*
 * Collects one batch of feed changes, upserts and deletions together, in the order of their
 * revisions. `fetch_change_batch` first lists bare revisions to find where the batch ends, narrows
 * the window to that point, and then reads the full rows within it. Both passes run in one
 * transaction, so the end and the rows come from the same state of the store. Rows and tombstones
 * are both read through `select`, which gives them the same bounds, order and limit.
 */
#include "change_feed/batch.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/quote.h"
#include "change_feed/record_columns.h"
#include "json/record.h"
#include "sql/transaction.h"
#include "store/feed_head.h"

namespace zarvick {
namespace {

// A kind's changes come from two places: the rows of its table, and its tombstones.
struct Stream {
  // Ends in WHERE or AND, so that `select` can put its revision condition straight after it.
  std::string from_where;
  std::string_view session_column;
};

Stream rows_of(const FeedTable& table) { return {fmt::format("{} WHERE", table.name), table.session_column}; }

Stream tombstones_of(const FeedTable& table) {
  // The kind is written into the SQL and not bound, which leaves the placeholder numbers the same
  // for rows and tombstones.
  return {fmt::format("evidence_tombstones WHERE kind = '{}' AND", name_of(table.kind)), "session_id"};
}

Result<sql::Statement> select(sql::Connection& store, std::string_view list, const Stream& stream,
                              const ChangeWindow& window) {
  // The order fixes the placeholders: ?1 is the exclusive lower bound, ?2 the inclusive upper
  // bound and ?3 the limit. The session's ?4 and ?5 are added only along with the filter that
  // names them.
  sql::Arguments arguments = {window.after, window.through, window.limit};
  std::string session_filter;
  if (window.session) {
    session_filter = fmt::format(" AND source = ?4 AND {} = ?5", stream.session_column);
    arguments.insert(arguments.end(), {window.session->source, window.session->session_id});
  }
  // The plus keeps SQLite off the revision index, which would have it walk every other session's changes too.
  const std::string_view revision = window.session ? "+revision" : "revision";
  return store.query(fmt::format("SELECT {0} FROM {1} {2} > ?1 AND {2} <= ?2{3} ORDER BY {2} ASC LIMIT ?3", list,
                                 stream.from_where, revision, session_filter),
                     arguments);
}

// Finding the batch's last revision first means that whole rows are read only for changes that will be kept.
Result<uint64_t> last_revision_of_batch(sql::Connection& store, const ChangeWindow& window) {
  std::vector<uint64_t> revisions;
  for (const auto kind : window.kinds) {
    for (const auto& stream : {rows_of(feed_table(kind)), tombstones_of(feed_table(kind))}) {
      // The limit applies to each stream by itself. That is enough, since the lowest `limit`
      // revisions overall are among the lowest `limit` of their own streams.
      auto rows = TRY(select(store, "revision", stream, window));
      while (TRY(rows.next())) revisions.push_back(TRY(rows.read<uint64_t>()));
    }
  }
  // With fewer revisions than the limit, no stream was cut short, so the window can stay as wide
  // as it was.
  if (revisions.size() < window.limit) return window.through;
  const auto last = revisions.begin() + (window.limit - 1);
  // Only the element at `last` has to be in its sorted place. With limit 3 and revisions 9, 4, 7,
  // 5, index 2 receives 7, and the batch ends there. The limit must be at least 1 for that index
  // to exist.
  std::ranges::nth_element(revisions, last);
  return *last;
}

// Reads the four columns that rows and tombstones have in common, from `column` on.
constexpr int COMMON_COLUMNS = 4;
Result<FeedChange> read_common_columns(const sql::Statement& row, int column, ChangeKind kind) {
  FeedChange change{.kind = kind};
  int64_t revision = 0;
  // Both select lists must name source, session, record key and revision in this order.
  std::tie(change.source_name, change.session_id, change.record_key, revision) =
      TRY(row.get<std::tuple<std::string, std::string, std::string, int64_t>>(column));
  change.revision = feed_revision(revision);
  return change;
}

// Lays a row out as the typed columns, the four common ones and then the payload. `append_upserts`
// relies on this order to find each part.
std::string upsert_select_list(const FeedTable& table, const RecordColumns& columns) {
  const auto typed = typed_row_reader(table.kind).columns;
  // Where a table is not keyed by session, a NULL session reads as the empty text, as the common
  // columns are read into plain strings.
  const auto session = table.keyed_by_session ? std::string(table.session_column)
                                              : fmt::format("COALESCE({}, '')", table.session_column);
  return fmt::format("{}{}source, {}, {}, revision, {}", typed, typed.empty() ? "" : ", ", session,
                     table.record_key_json(table.name), columns.payload_column_exprs(table.name));
}

Result<void> append_upserts(sql::Connection& store, const FeedTable& table, const ChangeWindow& window,
                            std::list<FeedChange>& changes) {
  const auto columns = TRY(RecordColumns::of(store, table));
  auto rows = TRY(select(store, upsert_select_list(table, columns), rows_of(table), window));
  while (TRY(rows.next())) {
    // Counted from the right, so the typed columns may be of any number. With 12 columns, 5 of
    // them payload, the payload starts at 7 and the common columns at 3.
    const int first_export_column = rows.column_count() - columns.count();
    auto payload = TRY(typed_row_reader(table.kind).read(rows));
    auto change = TRY(read_common_columns(rows, first_export_column - COMMON_COLUMNS, table.kind));
    change.upsert = {.columns = columns.read(rows, first_export_column), .payload = std::move(payload)};
    // The key is built from the columns just stored in `upsert`, so this has to follow the
    // assignment above.
    change.key = record_identity_array(table, change.upsert->columns);
    changes.push_back(std::move(change));
  }
  return {};
}

// The values of the key columns, which a record key of several holds as a JSON array.
Result<json::Array> record_key_values(const FeedTable& table, std::string_view record_key) {
  // A single key column has its value as the record key itself, with no JSON around it to parse.
  if (table.key_columns.size() == 1) return json::Array{record_key};
  auto values = TRY(with_context(json::parse_as<json::Array>(record_key),
                                 "change feed: {} tombstone record key {} is not a JSON array", name_of(table.kind),
                                 debug_quoted(record_key)));
  // Gives exactly one value for each key column, because `deleted_record_identity` steps through
  // the values once per column without looking for their end.
  values.resize(table.key_columns.size());
  return values;
}

// Rebuilds just enough of the deleted record, its source, session and key columns, for
// `record_identity_array` to form the key by the same function that serves upserts.
Result<json::Array> deleted_record_identity(const FeedTable& table, const FeedChange& deletion) {
  auto values = TRY(record_key_values(table, deletion.record_key));
  json::Object record;
  record.set("source", deletion.source_name);
  record.set(table.session_column, deletion.session_id);
  auto value = values.begin();
  for (const auto column : table.key_columns) record.set(column, std::move(*value++));
  return record_identity_array(table, record);
}

Result<void> append_deletions(sql::Connection& store, const FeedTable& table, const ChangeWindow& window,
                              std::list<FeedChange>& changes) {
  auto rows = TRY(select(store, "source, session_id, record_key, revision", tombstones_of(table), window));
  while (TRY(rows.next())) {
    auto change = TRY(read_common_columns(rows, 0, table.kind));
    change.key = TRY(deleted_record_identity(table, change));
    changes.push_back(std::move(change));
  }
  return {};
}

}  // namespace

Result<std::list<FeedChange>> fetch_change_batch(sql::Connection& store, ChangeWindow window) {
  auto snapshot = TRY(sql::Transaction::deferred(store));
  // Has to come before the reads below, which take their upper bound from the narrowed window.
  window.through = TRY(last_revision_of_batch(store, window));
  std::list<FeedChange> changes;
  for (const auto kind : window.kinds) {
    TRY(append_upserts(store, feed_table(kind), window, changes));
    TRY(append_deletions(store, feed_table(kind), window, changes));
  }
  TRY(snapshot.commit());

  changes.sort([](const FeedChange& a, const FeedChange& b) {
    // Kind and record key settle the order of changes with equal revisions, so it does not depend
    // on which stream was read first.
    return std::tie(a.revision, a.kind, a.record_key) < std::tie(b.revision, b.kind, b.record_key);
  });
  // The window is narrowed by revision, not by row count, so ties at its end can bring in more
  // than `limit` changes. The cut follows the sort so that the lowest ones stay.
  if (changes.size() > window.limit) changes.resize(window.limit);
  return changes;
}

}  // namespace zarvick
