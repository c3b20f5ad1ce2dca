#pragma once

#include <string>

#include "base/record.h"
#include "store/history.h"

namespace zarvick {

/// A prompt or an event that a search found. An event lends its id, its text as the prompt, and its time.
struct SearchHit : HistoryRow {
  MatchSource match_source = MatchSource::History;
  /// "user" and "history" for a prompt.
  std::string role;
  std::string kind;

  RECORD_FIELDS(id, source, session_id, project, prompt, timestamp_ms, match_source, role, kind)
  HistoryCursor cursor() const { return {timestamp_ms, id, std::string(name_of(match_source))}; }
};

}  // namespace zarvick
