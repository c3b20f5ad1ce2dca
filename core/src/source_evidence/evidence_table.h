#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "source_evidence/record.h"

namespace zarvick {

using ColumnNames = std::vector<std::string_view>;

/// The table whose rows the records of one kind stand for.
struct EvidenceTable {
  std::string_view name;
  /// Its rows say where they were read: "local", "remote" or "both".
  bool has_location = false;
  /// The column that names the session to which a row belongs.
  std::string_view session_column = "session_id";
  /// Together these name a row.
  ColumnNames identity;
  ColumnNames required;
  /// All that a record may carry.
  ColumnNames columns;
  /// Those that the store rewrites by itself, so that a difference in them is not another writer's doing.
  ColumnNames derived;
};

const EvidenceTable& evidence_table(EvidenceKind kind);

enum class EvidenceColumnType { Text, Integer, Number, Flag };

EvidenceColumnType evidence_column_type(std::string_view column);

/// Names the record's row: `["{kind}",[{the values of the identity columns}]]`.
std::string record_identity(const EvidenceRecord& record);

}  // namespace zarvick
