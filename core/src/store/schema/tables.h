#pragma once

#include <string_view>

// The scripts that create the store's own tables and triggers. They are a file format: names, column order, declared
// types and trigger bodies are shared with every store already on disk. Each script is harmless to run again.

namespace zarvick {

/// Prompt history and events with their full-text indexes, markers, tool calls, file edits, commit links and tags.
extern const std::string_view EVIDENCE_TABLES_SCRIPT;

/// The triggers that keep the full-text indexes current.
extern const std::string_view FULL_TEXT_TRIGGERS_SCRIPT;

/// `session_relationships` alone, because the conversion of an older table creates it a second time.
extern const std::string_view RELATIONSHIP_TABLE_SCRIPT;

/// The session catalog, and what is kept about reading each session: presences, checkpoints and cursors.
extern const std::string_view SESSION_TABLES_SCRIPT;

/// The triggers that clean up after a deleted session.
extern const std::string_view SESSION_DELETE_TRIGGERS_SCRIPT;

/// The trigger that forgets a cursor's unchanged stamp when anything else writes its parser state.
extern const std::string_view CURSOR_STAMP_TRIGGER_SCRIPT;

/// The sessions' kept usage summaries, and the triggers that drop one whenever its session's requests change.
extern const std::string_view USAGE_TOTALS_SCRIPT;

}  // namespace zarvick
