#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "json/value.h"
#include "providers/cline/descriptor.h"
#include "providers/kit/fields.h"

// A session is one JSON document, which Cline writes anew as a whole. Its messages hold arrays of content blocks.

namespace zarvick::cline {

inline constexpr kit::Label LABEL{SOURCE, "Cline", "CLINE"};
inline constexpr kit::Fields FIELDS{LABEL, kit::TextRule::NonEmpty, "missing or empty {}",
                                    "updated_at must be RFC3339"};

using Messages = std::span<const json::Value>;

/// The name of a session's document, which lies in a directory named after the session.
std::string document_name(std::string_view session_id);

/// The document, checked through and through.
Result<json::Value> parse_document(std::string_view bytes, std::string_view session_id);

Result<int64_t> updated_at_ms(const json::Value& document);

/// Where a message's time comes from: itself, the next message that has one, or the document.
enum class TimeBasis { Native, NextMessage, Document };
ENUM_NAMES(TimeBasis, "native_ts", "next_assistant_ts", "snapshot_updated_at")

struct MessageTime {
  int64_t ms;
  TimeBasis basis;
};

/// One for each message.
std::vector<MessageTime> message_times(Messages messages, int64_t updated_at_ms);

/// What the user typed: Cline stores a prompt wrapped in a tag that names the mode it was given in.
std::string_view typed_text(std::string_view text);
/// A user message's text blocks as typed, one a line.
std::string user_text(const json::Value& content);

/// The start of the first user message that has visible text.
std::optional<std::string> first_prompt(Messages messages);

}  // namespace zarvick::cline
