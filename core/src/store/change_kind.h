#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "sql/connection.h"

// The kinds of record that the change feed reports, and the table that holds each.

namespace zarvick {

enum class ChangeKind {
  Session,
  SessionEvent,
  ToolCall,
  FileEdit,
  SessionMarker,
  Relationship,
  History,
  Presence,
  CommitLink,
  SourceObservation,
  ObservationEvidence,
};
ENUM_NAMES(ChangeKind, "session", "session_event", "tool_call", "file_edit", "session_marker", "relationship",
           "history", "presence", "commit_link", "source_observation", "observation_evidence")

inline constexpr auto CHANGE_KIND_NAMES = enum_names(ChangeKind{});

/// How a consumer cursor records that it reads every kind.
inline constexpr std::string_view ALL_KINDS_TEXT = "*";

/// A record is identified by its `source`, its owning session when `keyed_by_session`, and its key columns.
struct FeedTable {
  ChangeKind kind;
  std::string_view name;
  std::initializer_list<std::string_view> key_columns;
  std::string_view session_column = "session_id";
  /// Whether the owning session is part of the identity. A prompt's is not: it may be learnt later.
  bool keyed_by_session = true;

  /// `source`, the owning session and the key columns, each once.
  std::vector<std::string_view> identity_columns() const;
  /// The SQL for the record key of the row `alias`: its one key column, or a JSON array of several.
  std::string record_key_json(std::string_view alias) const;
};

/// In the order of the kinds.
std::span<const FeedTable> feed_tables();
const FeedTable& feed_table(ChangeKind kind);

struct FeedColumn {
  std::string name;
  std::string declared_type;

  RECORD_FIELDS(name, declared_type)
};

/// The columns of a feed table in declaration order, without `revision`.
Result<std::vector<FeedColumn>> table_columns(sql::Connection& store, const FeedTable& table);

/// Whether the column is part of the record, as opposed to the parser's own bookkeeping.
bool is_export_column(const FeedTable& table, std::string_view column);

/// The columns that consumers receive, and whose change is a change of the record.
Result<std::vector<FeedColumn>> export_columns(sql::Connection& store, const FeedTable& table);

}  // namespace zarvick
