#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/text.h"
#include "ingest/tool_result_facts.h"
#include "json/value.h"
#include "providers/claude/record_rows.h"
#include "providers/claude/slash_commands.h"

namespace zarvick::claude {

/// What earlier records leave for later ones.
struct RecordFoldState {
  /// By session, the tokens that its latest request read from the cache.
  std::map<std::string, int64_t, std::less<>> cache_reads;
  SlashCommandTriads slash_commands;
  ToolResultIndexer tool_results;
};

/// What is known of a transcript besides its records.
struct TranscriptContext {
  /// The prefix of the keys of records without an id.
  std::string_view stem;
  /// The session of all rows, whatever their records say: a subagent's own.
  TextView attributed_session_id;
  /// The session of the records that name none.
  TextView fallback_session_id;
};

struct TranscriptRecord {
  /// Without its line end.
  std::string_view line;
  const json::Value& value;
  /// Nothing from here to the end of its assistant message has content, so blank thinking is all there is to show.
  bool trailing_empty = false;
};

/// Never fails. A record that belongs to no session yields nothing; every other yields at least a marker.
RecordRows claude_record_to_rows(const TranscriptRecord& record, const TranscriptContext& transcript,
                                 RecordFoldState& state);

}  // namespace zarvick::claude
