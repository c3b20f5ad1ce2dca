#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "json/value.h"
#include "sql/connection.h"

// Claude Code spreads one reply over several records, each with the usage as it stood when the record was written.
// Folding gives all rows of the request one usage. It lives with the store because migrations need it too.

namespace zarvick {

/// The two values merged at every depth, or nothing when they conflict. Null yields to anything. When `lenient`, the
/// larger of two counts wins and arrays may differ in length; all else must be equal.
std::optional<json::Value> merge_usage_objects(const json::Value& first, const json::Value& second, bool lenient);

/// Folds `incoming_usage` with the usages that the request's stored rows carry and rewrites those rows, which keep
/// their own first usage in `record_token_json`. Answers the usage to store for the row being written: the folded one,
/// or `incoming_usage` as it came when there is nothing to fold or the usages disagree.
Result<std::optional<std::string>> fold_claude_usage(sql::Connection& store, std::string_view session_id,
                                                     TextView request_id, std::string_view provider_message_id,
                                                     TextView incoming_usage);

}  // namespace zarvick
