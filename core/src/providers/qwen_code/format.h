#pragma once

#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/fields.h"
#include "providers/kit/jsonl.h"
#include "providers/qwen_code/descriptor.h"

// A Qwen Code transcript has one record a line. Every record names its conversation, its message and that message's
// parent; conversation.h puts them together.

namespace zarvick::qwen_code {

inline constexpr kit::Label LABEL{SOURCE, "Qwen Code", "QWEN_CODE"};
inline constexpr kit::Fields FIELDS{LABEL, kit::TextRule::NonEmpty, "{} missing or invalid", "invalid timestamp"};

/// The records, checked. `cut` says that the bytes are only the head of a longer file.
Result<kit::Jsonl> parse_records(std::string_view bytes, bool cut = false);

/// Whether every record belongs to the conversation that the transcript is named after.
bool records_match_file_name(const json::Array& records, std::string_view path);

}  // namespace zarvick::qwen_code
