#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kimi/descriptor.h"
#include "providers/kit/fields.h"
#include "providers/kit/inherited.h"
#include "providers/kit/jsonl.h"

// Kimi's session state, version 2, and its wire log, protocol 1.5: a record of metadata, then one for each event.

namespace zarvick::kimi {

inline constexpr kit::Label LABEL{SOURCE, "Kimi", "KIMI"};
inline constexpr kit::Fields FIELDS{LABEL, kit::TextRule::NonEmpty, "{} missing"};

inline constexpr std::string_view MESSAGE_APPENDED = "agent.message.appended";

/// Fails unless this is a state that we can read, of the session with this id.
Result<void> check_state(const json::Value& state, std::string_view native_id);

/// The checked records of a wire log or of its first lines; never none.
Result<kit::Jsonl> parse_wire(std::string_view bytes);

/// In milliseconds, and positive.
Result<int64_t> record_time(const json::Value& record);

bool is_message(const json::Value& record);

/// Whether the message speaks as the user although something else, such as a reminder, a hook or a parent agent handing
/// its subagent the task, put it there. Nothing is written of it.
bool is_injected(const json::Value& record);

/// What the user typed in this record; empty for any other.
std::string user_prompt_text(const json::Value& record);

/// What names a forked session's parent in its state.
inline constexpr std::string_view FORK_REFERENCE = "forkedFrom";

/// The records of an agent's log that a fork copied from the same agent of `parent`, by their index: all up to the
/// last "forked" record, which the fork wrote where the copies end.
kit::InheritedPart inherited_records(std::span<const json::Value> records, TextView parent);

}  // namespace zarvick::kimi
