#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/coded_result.h"
#include "store/session_identity.h"

// The argument checks that several functions share. They fail with INVALID_ARGUMENT unless they say otherwise.

namespace zarvick::binding {

/// The default limit of the pages over one session.
inline constexpr int64_t SESSION_PAGE_LIMIT = 200;

template <class... Args>
std::unexpected<CodedError> invalid_argument(fmt::format_string<Args...> message, Args&&... args) {
  return refuse(NativeErrorCode::InvalidArgument, message, std::forward<Args>(args)...);
}

/// Absent means local.
CodedResult<DiscoveryScope> parse_scope_option(const std::optional<std::string>& scope);

/// The value of the option `name`, which must lie between 1 and `max`.
CodedResult<int64_t> check_bound(std::string_view name, int64_t value, int64_t max);
CodedResult<int64_t> check_page_limit(std::optional<int64_t> limit, int64_t default_limit);

/// Refuses a value that is blank or padded with white space.
CodedResult<void> check_identifier_argument(std::string_view value, std::string_view name);
/// The same for "source" and then "sessionId".
CodedResult<void> check_session_arguments(SessionKey session);

/// Refuses a blank session id, and then a source that the registry does not list.
CodedResult<void> require_session_id(SessionKey session);

/// Checks the `sourceConnectors` option, where absent means none. The core's refusal is the message, code and all.
CodedResult<std::vector<std::string>> invalid_argument_from_error(std::optional<std::vector<std::string>> selection);

/// Refuses the remote scope with UNSUPPORTED_OPERATION; `operation` is "sync" or "discovery".
CodedResult<void> unsupported_operation_js_error(DiscoveryScope scope, std::string_view operation,
                                                 std::span<const std::string> sources = {});

}  // namespace zarvick::binding
