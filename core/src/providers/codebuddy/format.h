#pragma once

#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/codebuddy/descriptor.h"
#include "providers/kit/fields.h"
#include "providers/kit/jsonl.h"

// A transcript has one record a line. Conversation records (messages, reasoning, tool calls and their results) have an
// id and a time, and name their parent; control records say something about the conversation.

namespace zarvick::codebuddy {

inline constexpr kit::Label LABEL{SOURCE, "Codebuddy", "CODEBUDDY"};
inline constexpr kit::Fields FIELDS{LABEL, kit::TextRule::NonEmpty, "missing {}"};

using kit::Records;

/// The records, of any type, checked. With `is_cut` the bytes are the head of a longer file.
Result<kit::Jsonl> parse_transcript(std::string_view bytes, bool is_cut = false);

bool is_control_record(const json::Value& record);
bool is_known_record(const json::Value& record);

/// Whether this block of a message's content carries text.
bool is_text_block(const json::Value& block);

/// As JavaScript tests a flag: all is true but null, false, zero and the empty string.
bool is_truthy(const json::Value& value);

/// The earliest and the latest time of the records that have one.
kit::TimeSpan activity_of(Records records);

}  // namespace zarvick::codebuddy
