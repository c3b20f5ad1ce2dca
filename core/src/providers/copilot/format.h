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

/// The time of the last complete line that is an event with a valid one.
std::optional<int64_t> last_record_time(std::string_view bytes);

}  // namespace zarvick::copilot
