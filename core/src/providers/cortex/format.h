#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/cortex/descriptor.h"
#include "providers/kit/fields.h"
#include "providers/kit/write/session_rows.h"

// What a conversation says of itself, from its metadata document and its canonical records (see history.h).

namespace zarvick::cortex {

inline constexpr kit::Label LABEL{SOURCE, "Cortex", "CORTEX"};
inline constexpr kit::Fields FIELDS{LABEL};

/// The document, which must be that of the session that its file is named after.
Result<json::Value> parse_metadata(std::string_view bytes, std::string_view session_id);

Result<int64_t> created_at(const json::Value& metadata);

/// A canonical record's time: an RFC 3339 text, or milliseconds where it was inferred.
Result<int64_t> record_timestamp(const json::Value& record);

/// The directory, title, first prompt and the records' span, which is empty when there are none.
Result<kit::SessionSummary> summarize(const json::Value& metadata, std::span<const json::Value> records);

}  // namespace zarvick::cortex
