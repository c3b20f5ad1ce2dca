/*
 * Writes the SQL of the triggers that feed the change log, installs them and checks that the
 * installed ones are current. Templates are filled in for each table from its kind, identity and
 * export columns. The guard of the update trigger doubles as a version mark: it names the export
 * columns, so a stored trigger without today's guard is out of date and is dropped before the
 * script creates it again. A second, fixed set of triggers on `session_presences` stamps the row
 * in `sessions`. All of them draw revisions from the single row of `observation_clock`.
 */
#include "store/schema/feed_triggers.h"

#include "base/text.h"

namespace zarvick {
namespace {

// The triggers of the presences that stamp their session are named as if they were this table's.
constexpr std::string_view LOCATIONS = "session_locations";

// Ends without a semicolon, so that a template can add a condition: "{tick} AND (...)" moves the
// clock only if the condition holds.
constexpr std::string_view TICK = "UPDATE observation_clock SET version = version + 1 WHERE singleton = 1";
// Reads the clock as it stands at that statement, so it has to follow the tick whose value it
// should use.
constexpr std::string_view NOW = "(SELECT version FROM observation_clock WHERE singleton = 1)";

// A change of identity counts as two changes. With the clock at 10, the tombstone of the old
// identity gets 11 and the row gets 12. If the identity stays, the conditional tick and the SELECT
// both match nothing, and the row gets 11. The tombstone must come before the new stamp, which
// moves the clock again.
constexpr std::string_view FEED_TRIGGERS = R"sql(
CREATE TRIGGER IF NOT EXISTS change_feed_{table}_insert AFTER INSERT ON {table} BEGIN
    {stamp_new_row}
END;

CREATE TRIGGER IF NOT EXISTS change_feed_{table}_update AFTER UPDATE ON {table}
{guard} BEGIN
    {tick} AND ({identity_changed});
    {add_tombstone} SELECT {old_identity}, {now} WHERE {identity_changed};
    {stamp_new_row}
END;

CREATE TRIGGER IF NOT EXISTS change_feed_{table}_delete AFTER DELETE ON {table} BEGIN
    {tick};
    {add_tombstone} VALUES ({old_identity}, {now});
END;
)sql";

// The DELETE removes the tombstone of an identity that comes back, so that a record is not
// reported as present and gone at once. Its WHERE must name the same identity that `old_identity`
// writes.
constexpr std::string_view STAMP_NEW_ROW = R"sql({tick};
    UPDATE {table} SET revision = {now} WHERE rowid = NEW.rowid;
    DELETE FROM evidence_tombstones
    WHERE kind = '{kind}' AND source = NEW.source AND session_id = {session} AND record_key = {key};)sql";

// REPLACE lets an identity that goes a second time keep a single tombstone, now with the newer
// revision. The column order is that of `old_identity` followed by the revision.
constexpr std::string_view ADD_TOMBSTONE =
    "INSERT OR REPLACE INTO evidence_tombstones (kind, source, session_id, record_key, revision)";

// Lets through only updates that change which session a presence belongs to or where it is. The
// first term ignores the update by which the presence's own trigger stamps it.
constexpr std::string_view LOCATION_GUARD =
    "WHEN NEW.revision = OLD.revision AND "
    "(OLD.source IS NOT NEW.source OR OLD.session_id IS NOT NEW.session_id OR OLD.location IS NOT NEW.location)";

// When a presence moves to another session, both sessions change. With the clock at 20, the new
// session gets 21 and the old one 22; without a move, the second tick and the second UPDATE match
// nothing.
constexpr std::string_view LOCATION_TRIGGERS = R"sql(
CREATE TRIGGER IF NOT EXISTS change_feed_session_locations_insert AFTER INSERT ON session_presences BEGIN
    {tick};
    UPDATE sessions SET revision = {now} WHERE source = NEW.source AND session_id = NEW.session_id;
END;

CREATE TRIGGER IF NOT EXISTS change_feed_session_locations_update AFTER UPDATE ON session_presences
{guard} BEGIN
    {tick};
    UPDATE sessions SET revision = {now} WHERE source = NEW.source AND session_id = NEW.session_id;
    {tick} AND ({moved});
    UPDATE sessions SET revision = {now} WHERE source = OLD.source AND session_id = OLD.session_id AND ({moved});
END;

CREATE TRIGGER IF NOT EXISTS change_feed_session_locations_delete AFTER DELETE ON session_presences BEGIN
    {tick};
    UPDATE sessions SET revision = {now} WHERE source = OLD.source AND session_id = OLD.session_id;
END;
)sql";

// Must yield the names that the two templates spell out, because the checks and the drops find the
// triggers through it.
std::string trigger_name(std::string_view table, std::string_view event) {
  return fmt::format("change_feed_{}_{}", table, event);
}

// A tombstone names a session only where that is part of the identity.
std::string session_column_expr(const FeedTable& table, std::string_view alias) {
  return table.keyed_by_session ? fmt::format("{}.{}", alias, table.session_column) : "''";
}

// Compares exactly the parts that make up a tombstone's key, apart from the kind, which is fixed
// for a table. IS NOT also gives a plain yes or no when one side is NULL.
std::string identity_changed_condition(const FeedTable& table) {
  std::string condition = "OLD.source IS NOT NEW.source";
  if (table.keyed_by_session) condition += fmt::format(" OR OLD.{0} IS NOT NEW.{0}", table.session_column);
  return condition + fmt::format(" OR {} IS NOT {}", table.record_key_json("OLD"), table.record_key_json("NEW"));
}

// The first term keeps the trigger from firing on its own stamp, the rest on a rewrite that changes nothing.
// Stored triggers are searched for this exact text.
Result<std::string> update_trigger_guard(sql::Connection& store, const FeedTable& table) {
  const auto columns = TRY(export_columns(store, table));
  // Without columns the guard would end in "AND ()", which is not valid SQL.
  if (columns.empty()) return fail("change feed: {} has no columns to guard its update trigger with", table.name);
  std::vector<std::string> terms;
  // Columns a and b give "WHEN NEW.revision = OLD.revision AND (NEW.a IS NOT OLD.a OR NEW.b IS NOT
  // OLD.b)". The order of the columns is part of the text, so a different order also renews the
  // trigger.
  for (const auto& column : columns) terms.push_back(fmt::format("NEW.{0} IS NOT OLD.{0}", column.name));
  return fmt::format("WHEN NEW.revision = OLD.revision AND ({})", join(terms, " OR "));
}

std::string feed_triggers_script(const FeedTable& table, std::string_view guard) {
  using fmt::arg;
  const auto kind = name_of(table.kind);
  // The inner pieces are formatted first, since `fmt::format` does not expand placeholders inside
  // the arguments it inserts.
  const auto stamp_new_row =
      fmt::format(STAMP_NEW_ROW, arg("tick", TICK), arg("now", NOW), arg("table", table.name), arg("kind", kind),
                  arg("session", session_column_expr(table, "NEW")), arg("key", table.record_key_json("NEW")));
  const auto old_identity =
      fmt::format("'{}', OLD.source, {}, {}", kind, session_column_expr(table, "OLD"), table.record_key_json("OLD"));
  return fmt::format(FEED_TRIGGERS, arg("tick", TICK), arg("now", NOW), arg("table", table.name), arg("guard", guard),
                     arg("stamp_new_row", stamp_new_row), arg("add_tombstone", ADD_TOMBSTONE),
                     arg("old_identity", old_identity), arg("identity_changed", identity_changed_condition(table)));
}

bool has_three_triggers(const SchemaObjects& schema, std::string_view table) {
  return schema.has_all({trigger_name(table, "insert"), trigger_name(table, "update"), trigger_name(table, "delete")});
}

// SQLite keeps the text of a CREATE TRIGGER statement, so the guard can be found in it word for
// word. Only the guard is compared: a change elsewhere in a template goes unnoticed in existing
// stores unless the trigger is dropped, as `drop_presence_triggers` does.
bool update_trigger_has_guard(const SchemaObjects& schema, std::string_view table, std::string_view guard) {
  return schema.definition(ObjectType::Trigger, trigger_name(table, "update")).contains(guard);
}

Result<void> drop_trigger(sql::Connection& store, std::string_view table, std::string_view event) {
  return drop_object(store, ObjectType::Trigger, trigger_name(table, event));
}

}  // namespace

Result<void> create_feed_triggers(sql::Connection& store, const SchemaObjects& schema, const FeedTable& table) {
  const auto guard = TRY(update_trigger_guard(store, table));
  // Only an update trigger with another guard has to go. The script then creates what is missing
  // and leaves the rest alone, so insert and delete triggers are not replaced here.
  if (!update_trigger_has_guard(schema, table.name, guard)) TRY(drop_trigger(store, table.name, "update"));
  return store.execute_script(feed_triggers_script(table, guard));
}

Result<bool> feed_triggers_are_current(sql::Connection& store, const SchemaObjects& schema, const FeedTable& table) {
  // Answered from the snapshot alone; the guard needs a query for the columns and is built only if
  // all three triggers exist.
  if (!has_three_triggers(schema, table.name)) return false;
  return update_trigger_has_guard(schema, table.name, TRY(update_trigger_guard(store, table)));
}

Result<void> drop_presence_triggers(sql::Connection& store) {
  for (const auto* event : {"insert", "update", "delete"}) TRY(drop_trigger(store, "session_presences", event));
  return {};
}

// Until `create_feed_triggers` has run again, updates of markers get no new revision and leave no
// tombstone.
Result<void> drop_marker_update_trigger(sql::Connection& store) {
  return drop_trigger(store, "session_markers", "update");
}

Result<void> create_location_triggers(sql::Connection& store, const SchemaObjects& schema) {
  using fmt::arg;
  // The guard is a constant here, so this renews the trigger only when the constant itself has
  // changed.
  if (!update_trigger_has_guard(schema, LOCATIONS, LOCATION_GUARD)) TRY(drop_trigger(store, LOCATIONS, "update"));
  return store.execute_script(
      fmt::format(LOCATION_TRIGGERS, arg("tick", TICK), arg("now", NOW), arg("guard", LOCATION_GUARD),
                  arg("moved", "OLD.source IS NOT NEW.source OR OLD.session_id IS NOT NEW.session_id")));
}

bool location_triggers_are_current(const SchemaObjects& schema) {
  return has_three_triggers(schema, LOCATIONS) && update_trigger_has_guard(schema, LOCATIONS, LOCATION_GUARD);
}

}  // namespace zarvick
