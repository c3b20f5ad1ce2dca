/*
 * Takes the parser state out of a stored cursor document for a read to change, and puts it back
 * into a copy for saving.
 */
#include "providers/claude/cursor_state.h"

#include "providers/claude/descriptor.h"
#include "transcript/cursor_store.h"

namespace zarvick::claude {

// `document` must stay declared before `state`, which is read from it during initialisation;
// without readable state a default one is used.
ClaudeCursor::ClaudeCursor(TranscriptCursorState stored)
    : document(std::move(stored)), state(read_parser_state<ClaudeCursorState>(document).value_or(ClaudeCursorState())) {
  document.parser.reset();
}

TranscriptCursorState ClaudeCursor::to_document() const {
  TranscriptCursorState stored = document;
  set_parser_state(stored, state);
  return stored;
}

Result<ClaudeCursor> load_claude_cursor(sql::Connection& store, std::string_view path) {
  return ClaudeCursor(TRY(load_parser_state(store, CursorLocator{SOURCE, path})));
}

Result<void> save_claude_cursor(sql::Connection& store, std::string_view path, const ClaudeCursor& cursor) {
  return save_parser_state(store, CursorLocator{SOURCE, path}, cursor.to_document());
}

}  // namespace zarvick::claude
