#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/fields.h"
#include "providers/kit/files/journal.h"
#include "providers/qoder/descriptor.h"

// The transcript of Qoder's global command-line assistant, series 1.1. It opens with a message, and every record
// repeats the session's id.

namespace zarvick::qoder {

inline constexpr kit::Label LABEL{SOURCE, "Qoder", "QODER"};
inline constexpr kit::Fields FIELDS{LABEL};

/// The records of the complete lines, checked.
Result<json::Array> parse_transcript(std::string_view bytes, size_t max_records);

bool is_message(const json::Value& record);

/// Integer milliseconds or an RFC 3339 text. Only messages must have one.
Result<std::optional<int64_t>> record_time(const json::Value& record);

/// Fails unless the record belongs to this session; a record without a session id belongs to none.
Result<void> check_session_id(const json::Value& record, std::string_view session_id);

/// That of the last "custom-title" record.
std::optional<std::string> custom_title(kit::Records records);

}  // namespace zarvick::qoder
