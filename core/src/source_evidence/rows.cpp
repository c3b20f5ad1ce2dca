/*
 * Tests, writes and deletes the table row that a record stands for. The SQL is assembled from the
 * kind's `EvidenceTable` and kept for reuse, while the record's values are only ever bound as
 * parameters. Statement and arguments are built apart, so both must walk the same column list in
 * the same order.
 */
#include "source_evidence/rows.h"

#include <array>

#include "base/text.h"
#include "ingest/presence.h"
#include "source_evidence/evidence_table.h"

namespace zarvick {
namespace {

/// The SQL of one kind. Every name in it comes from its `EvidenceTable`, none from a record.
struct RowStatements {
  // The columns of `identical_exists`, in the order in which their values are bound.
  ColumnNames compared;
  std::string identity_condition;
  std::string identity_exists;
  std::string identical_exists;
  std::string upsert;
};

ColumnNames without(ColumnNames columns, const ColumnNames& excluded) {
  std::erase_if(columns, [&](std::string_view column) { return contains(excluded, column); });
  return columns;
}

std::string join_each(const ColumnNames& columns, fmt::format_string<std::string_view&> form,
                      std::string_view separator) {
  std::vector<std::string> parts;
  for (std::string_view column : columns) parts.push_back(fmt::format(form, column));
  return join(parts, separator);
}

// For a table `t` with columns `a, b`, identity `a` and no location this gives `INSERT INTO t(a,
// b) VALUES(?, ?) ON CONFLICT(a) DO UPDATE SET b = excluded.b`. SQLite accepts the conflict clause
// only if a unique index covers exactly the identity columns.
std::string upsert_statement(const EvidenceTable& table) {
  ColumnNames columns = table.columns;
  std::string assignments = join_each(without(columns, table.identity), "{0} = excluded.{0}", ", ");
  if (table.has_location) {
    // Comes last, and so `upsert_evidence_row` must append the location after all other values.
    columns.push_back("location");
    // The bare `location` is that of the row already there. A 'local' row written as 'local' stays
    // so, written as 'remote' it becomes 'both', and a row of 'both' keeps that under either.
    assignments += ", location = CASE WHEN location = excluded.location THEN location ELSE 'both' END";
  }
  return fmt::format("INSERT INTO {}({}) VALUES({}) ON CONFLICT({}) DO UPDATE SET {}", table.name, join(columns, ", "),
                     join_each(columns, "?", ", "), join(table.identity, ", "), assignments);
}

RowStatements make_statements(const EvidenceTable& table) {
  const auto exists = [&](std::string_view condition) {
    return fmt::format("SELECT 1 FROM {} WHERE {}", table.name, condition);
  };
  const ColumnNames compared = without(table.columns, table.derived);
  // Identity is matched with `=`, which a null never satisfies. The comparison of whole rows below
  // uses `IS` instead, so that a null in the record matches a null in the row.
  const std::string identity_condition = join_each(table.identity, "{} = ?", " AND ");
  return {.compared = compared,
          .identity_condition = identity_condition,
          .identity_exists = exists(identity_condition),
          .identical_exists = exists(join_each(compared, "{} IS ?", " AND ")),
          .upsert = upsert_statement(table)};
}

const RowStatements& statements_of(EvidenceKind kind) {
  // One set per thread, so no lock is needed, and a returned reference stays good until its thread
  // ends. The kind's number is the index, so the kinds must count up from zero without gaps.
  thread_local std::array<std::optional<RowStatements>, enum_names(EvidenceKind{}).size()> built;
  auto& statements = built[std::to_underlying(kind)];
  if (!statements) statements = make_statements(evidence_table(kind));
  return *statements;
}

Result<sql::Value> evidence_sql_value(const json::Value& value) {
  // A column that the record leaves out is bound as SQL NULL, so records may come here without
  // their null columns.
  if (!value.has_value()) return sql::Value();
  if (const auto flag = value.boolean()) return *flag;
  // Tried before `number`, so that an integer is not bound as a floating-point value.
  if (const auto integer = value.integer()) return *integer;
  if (const auto number = value.number()) return *number;
  if (const auto text = value.string()) return *text;
  return fail("validated evidence contains only SQLite scalars");
}

Result<sql::Arguments> values_of(const EvidenceRecord& record, const ColumnNames& columns) {
  sql::Arguments values;
  for (const std::string_view column : columns) values.push_back(TRY(evidence_sql_value(record.payload[column])));
  return values;
}

}  // namespace

Result<bool> identity_row_exists(sql::Connection& store, const EvidenceRecord& record) {
  const auto identity = TRY(values_of(record, evidence_table(record.kind).identity));
  return store.has_row(statements_of(record.kind).identity_exists, identity);
}

Result<bool> identical_row_exists(sql::Connection& store, const EvidenceRecord& record) {
  // The location is not part of the comparison, so a row read at the other location can still be
  // identical.
  const RowStatements& statements = statements_of(record.kind);
  const auto values = TRY(values_of(record, statements.compared));
  return store.has_row(statements.identical_exists, values);
}

Result<void> upsert_evidence_row(sql::Connection& store, const EvidenceRecord& record, Location location) {
  const EvidenceTable& table = evidence_table(record.kind);
  auto values = TRY(values_of(record, table.columns));
  if (table.has_location) values.push_back(location);
  return with_context(store.execute(statements_of(record.kind).upsert, values),
                      "persisting normalized source evidence");
}

Result<void> delete_evidence_row(sql::Connection& store, const EvidenceRecord& record, Location location) {
  const EvidenceTable& table = evidence_table(record.kind);
  const std::string& condition = statements_of(record.kind).identity_condition;
  const auto identity = TRY(values_of(record, table.identity));
  // Without a location there is no other holder to leave the row to, so it is deleted outright. If
  // no row matches, that is no error.
  if (!table.has_location)
    return store.execute(fmt::format("DELETE FROM {} WHERE {}", table.name, condition), identity);
  TRY(drop_location_rows(store, table.name, condition, identity, location));
  return {};
}

}  // namespace zarvick
