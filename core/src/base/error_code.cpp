/*
 * Turns a core error into a coded one by reading a code's name from the start of its full text.
 * Cancellation is told by kind and goes before any prefix.
 */
#include "base/error_code.h"

#include "base/text.h"

namespace zarvick {
namespace {

using enum NativeErrorCode;

constexpr NativeErrorCode PREFIX_CODES[] = {
    SessionNotFound,        SessionSourceUnavailable, SessionSourceMismatch, HydrationUnsupported,
    ConnectorNotConfigured, AuthenticationExpired,    EvidencePartial,       ConnectorFailure,
    SourceRevisionConflict, InvalidArgument,          DiscoveryFailed,       DatabaseOpenFailed,
};

}  // namespace

std::optional<CodedError> split_error_code_prefix(std::string_view text) {
  const auto parts = split_once(text, ": ");
  const auto code = parts ? parse_name<NativeErrorCode>(parts->first) : std::nullopt;
  // A valid name outside the list, such as SYNC_FAILED, is not split off and stays part of the
  // message.
  if (!code || !contains(PREFIX_CODES, *code)) return std::nullopt;
  return CodedError{*code, std::string(parts->second)};
}

CodedError classify_core_error(const Error& error, NativeErrorCode fallback) {
  const std::string text = error.text();
  if (error.is(ErrorKind::Cancelled)) return {Cancelled, text};
  // The text starts with the outermost message, so context added in front of a coded error hides
  // its code and the fallback applies.
  return split_error_code_prefix(text).value_or(CodedError{fallback, text});
}

}  // namespace zarvick
