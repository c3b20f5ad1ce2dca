#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "relationship_graph/edge.h"
#include "sql/statement.h"
#include "store/catalog_row.h"
#include "store/change_kind.h"
#include "store/evidence_rows.h"

namespace zarvick {

struct PromptRecord {
  int64_t id = 0;
  std::string source;
  std::optional<std::string> session_id;
  std::optional<std::string> project;
  std::string prompt;
  std::optional<std::string> prompt_hash;
  int64_t timestamp_ms = 0;

  RECORD_FIELDS(id, source, session_id, project, prompt, prompt_hash, timestamp_ms)
};

/// A changed row as the store's other readers know it. Presences, commit links and observations have no such form.
using TypedRow = std::variant<std::monostate, CatalogSession, SessionEventRecord, ToolCallRecord, FileEditRecord,
                              SessionMarkerRecord, RelationshipEdge, PromptRecord>;

struct TypedRowReader {
  /// What a query must select first; empty for a kind without a typed form.
  std::string_view columns;
  Result<TypedRow> (*read)(const sql::Statement& row);
};

TypedRowReader typed_row_reader(ChangeKind kind);

}  // namespace zarvick
