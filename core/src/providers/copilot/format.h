#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "providers/copilot/descriptor.h"
#include "providers/kit/fields.h"
#include "providers/kit/files/journal.h"

// Copilot's journal of events, version 1. It opens with "session.start", and each event has its payload in "data".

namespace zarvick::copilot {

inline constexpr kit::Label LABEL{SOURCE, "Copilot", "COPILOT"};
inline constexpr kit::Fields FIELDS{LABEL};

/// The events of the complete lines, checked.
Result<json::Array> parse_journal(std::string_view bytes, size_t max_records);

/// What the user typed in this event. A message that names a "source" was injected and is no prompt.
TextView user_prompt(const json::Value& event);

/// What some events, from the first on, say about their session: all but its models and last answer.
Result<kit::SessionSummary> summarize(kit::Records events);

/// Appends the models that the events name, unless the list has them.
std::vector<std::string> with_models_of(kit::Records events, std::vector<std::string> models);

/// A subagent runs inside its parent's journal, between "subagent.started" and "subagent.completed", which name the
/// parent's call that started it and the agent id that its records carry.
struct Subagent {
  std::string call_id;
  std::string session_id;
  int64_t started_ms = 0;
  /// The places of its records among the journal's, in order.
  std::vector<size_t> records;
  std::vector<std::string> models;
};

/// The session id of the subagent that the parent's call started.
std::string subagent_session_id(std::string_view parent_id, std::string_view call_id);

struct Subagents {
  std::vector<Subagent> each;
  /// Whether each event is a subagent's; the others are the parent's own. The markers that bracket a subagent, and
  /// the call and result that start and end it, are the parent's.
  std::vector<bool> is_subagents;
};

Result<Subagents> find_subagents(std::string_view parent_id, kit::Records events);

/// The time of the last complete line that is an event with a valid one.
std::optional<int64_t> last_record_time(std::string_view bytes);

}  // namespace zarvick::copilot
