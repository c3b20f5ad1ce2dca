/*
 * Pairs a change kind with the columns to select and the function that reads them into a
 * `TypedRow`. The columns and the reader must stay matched, since the reader is given only the
 * row.
 */
#include "change_feed/typed_row.h"

namespace zarvick {
namespace {

// The lambda captures nothing, so it can serve as the plain function pointer that `TypedRowReader`
// holds.
template <Record Row>
TypedRowReader reader_of() {
  return {Row::FIELD_NAMES, [](const sql::Statement& row) -> Result<TypedRow> { return TRY(row.read<Row>()); }};
}

Result<TypedRow> read_session(const sql::Statement& row) { return TRY(catalog_session_from_row(row)); }

Result<TypedRow> read_nothing(const sql::Statement&) { return TypedRow(); }

}  // namespace

TypedRowReader typed_row_reader(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Session:
      return {CATALOG_COLUMNS, read_session};
    case ChangeKind::SessionEvent:
      return reader_of<SessionEventRecord>();
    case ChangeKind::ToolCall:
      return reader_of<ToolCallRecord>();
    case ChangeKind::FileEdit:
      return reader_of<FileEditRecord>();
    case ChangeKind::SessionMarker:
      return reader_of<SessionMarkerRecord>();
    case ChangeKind::Relationship:
      return reader_of<RelationshipEdge>();
    case ChangeKind::History:
      return reader_of<PromptRecord>();
    default:
      // Kinds without a typed form still get a callable reader, which answers the empty variant.
      return {"", read_nothing};
  }
}

}  // namespace zarvick
