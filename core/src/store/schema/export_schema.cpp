/*
 * Detects that the columns exported for a kind have changed and makes consumers fetch the affected
 * rows again. Each kind's column list is hashed and compared with the digests stored in
 * `change_feed_store`. On a difference, kinds that no longer exist end the epoch, and rows whose
 * exported content may have grown move to the head of the feed with new revisions from
 * `observation_clock`. The new digests are written last, once the rows they describe have been
 * restamped.
 */
#include "store/schema/export_schema.h"

#include <algorithm>
#include <span>

#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"
#include "json/parse.h"
#include "json/write.h"
#include "sql/identifier.h"
#include "store/change_kind.h"
#include "store/schema/epochs.h"

namespace zarvick {
namespace {

using Columns = std::span<const FeedColumn>;

// Part of each hash. With another text no recorded digest would match any prefix of the columns,
// and each table that has one would be restamped in full.
constexpr std::string_view DIGEST_DOMAIN = "tovanihistory-change-feed-export-schema-v2";
// An SQL condition that holds for each row, for use in the WHERE of `RANK_ROWS`.
constexpr std::string_view EVERY_ROW = "1";

// Fixes the set of rows and their order before any revision changes. Ordinals start at 1 and have
// no gaps: rowids 3, 8 and 9 get 1, 2 and 3. The first DROP clears a table that a failed run may
// have left on this connection.
constexpr std::string_view RANK_ROWS = R"sql(
    DROP TABLE IF EXISTS temp.change_feed_restamp_ordinals;
    CREATE TABLE temp.change_feed_restamp_ordinals (rowid INTEGER PRIMARY KEY, ordinal INTEGER NOT NULL);
    INSERT INTO temp.change_feed_restamp_ordinals (rowid, ordinal)
    SELECT rowid, ROW_NUMBER() OVER (ORDER BY rowid) FROM {} WHERE {};)sql";

// Assigning `revision` fires no update trigger.
constexpr std::string_view RESTAMP_RANKED_ROWS = R"sql(
    UPDATE {0} SET revision = ?1 + (SELECT ordinal FROM temp.change_feed_restamp_ordinals o WHERE o.rowid = {0}.rowid)
    WHERE rowid IN (SELECT rowid FROM temp.change_feed_restamp_ordinals))sql";

// Names and declared types are hashed as nested JSON arrays, in column order, so a renamed,
// retyped or moved column changes the digest and no two lists run together into the same text.
std::string export_schema_digest(Columns columns) {
  json::Array pairs;
  for (const auto& column : columns) pairs.emplace_back(json::Array{column.name, column.declared_type});
  return sha256_hex(json::to_text(json::Array{DIGEST_DOMAIN, std::move(pairs)}));
}

Result<json::Object> kind_schema_digests(sql::Connection& store) {
  json::Object digests;
  for (const auto& table : feed_tables()) {
    digests.set(name_of(table.kind), export_schema_digest(TRY(export_columns(store, table))));
  }
  return digests;
}

// Anything but an object of texts counts as never recorded.
Result<std::optional<json::Object>> recorded_digests(sql::Connection& store) {
  // Read as a plain value and not as text, because the column is NULL until the first sync has
  // stored its digests.
  const auto text =
      TRY(store.one<sql::Value>("SELECT export_schema_digest FROM change_feed_store WHERE singleton = 1"));
  const json::Value digests = json::parse_or_absent(text.view().bytes);
  const auto is_digest = [](const json::Member& member) { return member.value.is_string(); };
  if (!digests.is_object() || !std::ranges::all_of(digests.members(), is_digest)) return std::nullopt;
  return *digests.object();
}

// The columns added since `digest` was taken. They are only ever appended, so an earlier schema is a prefix of today's.
std::optional<Columns> find_export_schema_version(std::string_view digest, Columns columns) {
  // Drops columns from the end until the hash fits. With columns a, b, c and a digest taken over a
  // alone, the third try matches and b, c are returned. An empty result means that nothing was
  // added, no result that the digest fits no prefix. The span points into the caller's columns,
  // which must outlive it.
  for (size_t added = 0; added <= columns.size(); ++added) {
    if (export_schema_digest(columns.first(columns.size() - added)) == digest) return columns.last(added);
  }
  return std::nullopt;
}

// Moves the rows that meet `condition` to the head of the feed, in rowid order.
Result<void> restamp_export_revisions(sql::Connection& store, const FeedTable& table, std::string_view condition) {
  const auto clock = TRY(store.one<int64_t>("SELECT version FROM observation_clock WHERE singleton = 1"));
  TRY(store.execute_script(fmt::format(RANK_ROWS, table.name, condition)));
  const auto count = TRY(store.one<int64_t>("SELECT COUNT(*) FROM temp.change_feed_restamp_ordinals"));
  // Checked before any row is stamped. With the clock at 100 and three ranked rows, the rows get
  // 101 to 103 and the clock ends at 103; with no rows it stays at 100.
  const auto last_revision = checked_add(clock, count);
  if (!last_revision) return fail("change-feed revision overflow while restamping an exported schema");
  TRY(store.execute(fmt::format(RESTAMP_RANKED_ROWS, table.name), clock));
  TRY(store.execute_script("DROP TABLE temp.change_feed_restamp_ordinals"));
  // The clock must end on the highest revision given out, or the next trigger would issue one of
  // them again.
  return store.execute("UPDATE observation_clock SET version = ?1 WHERE singleton = 1", last_revision);
}

Result<void> restamp_rows_grown_since(sql::Connection& store, const FeedTable& table, std::string_view digest) {
  const auto exported = TRY(export_columns(store, table));
  const auto declared = TRY(table_columns(store, table));  // What the oldest digests were taken over.
  const auto added =
      first_present(find_export_schema_version(digest, exported), find_export_schema_version(digest, declared));
  // The recorded schema is no prefix of today's, so there is no telling what the copies lack, and
  // the whole table is sent again.
  if (!added) return restamp_export_revisions(store, table, EVERY_ROW);

  // Only rows that hold a value in an added column have something new to export. For added columns
  // x and y the condition is "x IS NOT NULL OR y IS NOT NULL", with the names quoted.
  std::vector<std::string> has_value;
  for (const auto& column : *added) {
    if (is_export_column(table, column.name)) has_value.push_back(sql::quote_identifier(column.name) + " IS NOT NULL");
  }
  // Reached when the digest is still today's, or when the added columns are not exported. The rows
  // keep their revisions.
  if (has_value.empty()) return {};
  return restamp_export_revisions(store, table, join(has_value, " OR "));
}

// The fallback when no usable digests were recorded. Each table starts from the clock that the one
// before it left behind, so their revisions do not overlap.
Result<void> restamp_every_row(sql::Connection& store) {
  for (const auto& table : feed_tables()) TRY(restamp_export_revisions(store, table, EVERY_ROW));
  return {};
}

Result<void> catch_up_consumers(sql::Connection& store, const json::Object& recorded) {
  std::vector<std::string_view> retired_kinds;
  // A recorded name that no longer parses as a `ChangeKind` belongs to a kind that has been
  // removed.
  for (const auto& entry : recorded) {
    if (!parse_name<ChangeKind>(entry.key)) retired_kinds.push_back(entry.key);
  }
  if (!retired_kinds.empty()) TRY(rotate_change_feed_epoch(store, retired_kinds));

  for (const auto& table : feed_tables()) {
    // A kind without a recorded digest is new to the feed: no copies were made under an older
    // schema, so there is nothing to send again.
    if (const auto digest = recorded[name_of(table.kind)].string())
      TRY(restamp_rows_grown_since(store, table, *digest));
  }
  return {};
}

}  // namespace

Result<void> sync_export_schema(sql::Connection& store, bool had_feed) {
  const auto current = TRY(kind_schema_digests(store));
  const auto recorded = TRY(recorded_digests(store));
  if (recorded && *recorded == current) return {};
  // In a store without a feed until now no consumer can hold copies, so recording the digests is
  // enough.
  if (had_feed) TRY(recorded ? catch_up_consumers(store, *recorded) : restamp_every_row(store));
  return store.execute("UPDATE change_feed_store SET export_schema_digest = ? WHERE singleton = 1",
                       json::to_text(current));
}

}  // namespace zarvick
