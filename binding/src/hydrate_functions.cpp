// hydrateSession.

#include "base/text.h"
#include "checks.h"
#include "functions.h"
#include "hydrate/hydrate.h"
#include "providers/registry.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

struct HydrateSessionOptions {
  std::optional<std::vector<std::string>> source_connectors;
  std::string source;
  std::string session_id;
  std::optional<std::string> scope;
  std::optional<std::string> db_path;
  std::optional<bool> include_related;

  RECORD_FIELDS(source_connectors, source, session_id, scope, db_path, include_related)
};

/// The codes that a failed hydration keeps.
constexpr NativeErrorCode HYDRATION_CODES[] = {
    NativeErrorCode::SessionNotFound,        NativeErrorCode::SessionSourceUnavailable,
    NativeErrorCode::SessionSourceMismatch,  NativeErrorCode::HydrationUnsupported,
    NativeErrorCode::ConnectorNotConfigured, NativeErrorCode::AuthenticationExpired,
    NativeErrorCode::EvidencePartial,        NativeErrorCode::ConnectorFailure,
    NativeErrorCode::InvalidArgument,
};

CodedError hydrate_error_code(const Error& error) {
  const std::string text = error.text();
  const auto coded = split_error_code_prefix(text);
  return coded && contains(HYDRATION_CODES, coded->code) ? *coded : CodedError{NativeErrorCode::HydrationFailed, text};
}

CodedResult<HydrationResult> hydrate(const HydrateSessionOptions& options) {
  TRY(invalid_argument_from_error(options.source_connectors));
  const DiscoveryScope scope = TRY(parse_scope_option(options.scope));
  const HydrationRequest request{options.source, options.session_id, options.include_related.value_or(true), scope};
  auto result = hydrate_session_default_home(builtin_sources(), TRY(database_path(options.db_path)), request);
  if (!result) return fail(hydrate_error_code(result.error()));
  return std::move(*result);
}

}  // namespace

void add_hydrate_functions(Exports& exports) { exports.add_async("hydrateSession", hydrate); }

}  // namespace zarvick::binding
