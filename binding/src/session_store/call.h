#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_code.h"
#include "change_feed/session_store.h"
#include "json/record.h"
#include "store/page.h"

// The operations of sessionStoreCall, and what they share. Each answers JSON text.

namespace zarvick::binding {

/// Of every argument record.
inline constexpr json::Form ARGUMENTS_FORM{.camel_case = true, .refuse_unknown_keys = true};

/// The error of a record that could not be read, saying where in `text` the record ends.
Error located_at_end(const Error& error, std::string_view text);

template <class Arguments>
Result<Arguments> parse_arguments(std::string_view text) {
  auto arguments = json::read<Arguments>(TRY(json::parse(text)));
  if (!arguments) return fail(located_at_end(arguments.error(), text));
  return arguments;
}

struct CursorArgs : EvidenceCursor {
  static constexpr json::Form JSON_FORM = ARGUMENTS_FORM;
};

/// The arguments of the five read operations.
struct CallArgs {
  std::optional<std::string> db_path;
  std::string source;
  std::optional<std::string> session_id;
  std::optional<int64_t> limit;
  std::optional<CursorArgs> after;

  RECORD_FIELDS(db_path, source, session_id, limit, after)
  static constexpr json::Form JSON_FORM = ARGUMENTS_FORM;
};

/// These expect a `source` that the registry lists.
CodedResult<std::string> session_markers_call(const CallArgs& arguments);
CodedResult<std::string> session_requests_call(const CallArgs& arguments);
CodedResult<std::string> session_usage_summary_call(const CallArgs& arguments);
CodedResult<std::string> session_user_turns_call(const CallArgs& arguments);
CodedResult<std::string> session_capabilities_call(const CallArgs& arguments);

/// The two operations of the change feed read their own arguments.
CodedResult<std::string> changes_call(std::string_view arguments_json);
CodedResult<std::string> commit_changes_call(std::string_view arguments_json);

/// Every failure is DATABASE_OPEN_FAILED. A store that is too old to be opened read-only is opened writable instead,
/// which migrates it.
CodedResult<SessionStore> open_session_store(std::string_view path, SessionStore::Mode mode);

}  // namespace zarvick::binding
