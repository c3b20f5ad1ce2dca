/*
 * Turns caller-supplied options into checked values or a coded refusal. The checks return their
 * failure instead of throwing, so a caller chains them with TRY and the order of its calls decides
 * which error is reported. They share no state.
 */
#include "checks.h"

#include "base/text.h"
#include "providers/registry.h"
#include "source/remote.h"
#include "source/table.h"
#include "store/page.h"

namespace zarvick::binding {

CodedResult<DiscoveryScope> parse_scope_option(const std::optional<std::string>& scope) {
  if (!scope) return DiscoveryScope::Local;
  if (const auto parsed = parse_name<DiscoveryScope>(*scope)) return *parsed;
  return invalid_argument("scope must be local, remote, or all (got '{}')", *scope);
}

CodedResult<int64_t> check_bound(std::string_view name, int64_t value, int64_t max) {
  // Both ends are allowed: with a max of 500, the values 1 and 500 pass while 0 and 501 are
  // refused.
  if (value < 1 || value > max) return invalid_argument("{} must be between 1 and {} (got {})", name, max, value);
  return value;
}

CodedResult<int64_t> check_page_limit(std::optional<int64_t> limit, int64_t default_limit) {
  // The default goes through the same bound, so a default above MAX_PAGE_SIZE would refuse calls
  // that give no limit at all.
  return check_bound("limit", limit.value_or(default_limit), MAX_PAGE_SIZE);
}

CodedResult<void> check_identifier_argument(std::string_view value, std::string_view name) {
  // Blank is tested first so that a value of spaces alone is reported as empty, not as padded; "
  // a" passes this line and fails the next.
  if (is_blank(value)) return invalid_argument("{} must not be empty", name);
  if (trim(value) != value) return invalid_argument("{} must not be padded with whitespace", name);
  return {};
}

CodedResult<void> check_session_arguments(SessionKey session) {
  TRY(check_identifier_argument(session.source, "source"));
  return check_identifier_argument(session.session_id, "sessionId");
}

CodedResult<void> require_session_id(SessionKey session) {
  if (is_blank(session.session_id)) return invalid_argument("sessionId must not be empty");
  if (find_source_descriptor(builtin_sources(), session.source)) return {};
  return invalid_argument("unsupported catalog source '{}'", session.source);
}

CodedResult<std::vector<std::string>> invalid_argument_from_error(std::optional<std::vector<std::string>> selection) {
  if (!selection) return {};
  // Parsing serves only as the check. The parsed form is dropped, and the caller's own strings are
  // moved out below.
  TRY(with_code(NativeErrorCode::InvalidArgument, parse_source_connectors(*selection)));
  return std::move(*selection);
}

CodedResult<void> unsupported_operation_js_error(DiscoveryScope scope, std::string_view operation,
                                                 std::span<const std::string> sources) {
  // Local and all both pass; the sources matter only to the wording of the refusal.
  if (scope != DiscoveryScope::Remote) return {};
  const Error refusal = refuse_remote_session(builtin_sources(), operation, sources);
  return fail(CodedError{NativeErrorCode::UnsupportedOperation, refusal.text()});
}

}  // namespace zarvick::binding
