#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/fields.h"
#include "providers/kit/jsonl.h"
#include "providers/vtcode/descriptor.h"

// VT Code's journal has one {"schema_version", "event"} a line. Every turn and item names its actor: the session's own
// is its native id, and others, such as subagents, write to the same journal.

namespace zarvick::vtcode {

inline constexpr kit::Label LABEL{SOURCE, "VT Code", "VTCODE"};
inline constexpr kit::Fields FIELDS{LABEL, kit::TextRule::NonEmpty, "{} missing", "invalid timestamp"};

using Events = std::span<const json::Value>;

/// The events of the complete lines, of which there must be one.
Result<kit::Jsonl> parse_journal(std::string_view bytes);

/// Fails unless the events that name a thread all name this one.
Result<void> check_thread_identity(Events events, std::string_view native_id);

/// The span of the events' completion times; empty when none has one.
Result<kit::TimeSpan> activity_of(Events events);
Result<std::optional<int64_t>> item_completed_at(const json::Value& event);

/// Whether the event starts a turn of this actor at the user's request.
bool is_user_turn(const json::Value& event, std::string_view actor);
/// The item that the event completes, when that is this actor's; otherwise the absent value.
const json::Value& completed_item(const json::Value& event, std::string_view actor);

/// The goal of the actor's first well-formed user turn, as the catalog keeps it.
std::optional<std::string> first_goal(Events events, std::string_view actor);

}  // namespace zarvick::vtcode
