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

/// The `sourceConnectors` option; absent means none.
CodedResult<std::vector<std::string>> check_source_connectors(std::optional<std::vector<std::string>> selection);

/// UNSUPPORTED_OPERATION for the remote scope; `operation` is "sync" or "discovery".
CodedResult<void> refuse_remote_scope(DiscoveryScope scope, std::string_view operation,
                                      std::span<const std::string> sources = {});

}  // namespace zarvick::binding
