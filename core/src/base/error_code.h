#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"

// A core error carries its code, when it has one, at the start of its text: "INVALID_ARGUMENT: limit is too large".

namespace zarvick {

/// The codes that reach JavaScript.
enum class NativeErrorCode {
  DatabaseOpenFailed,
  DatabaseStaleSchema,
  InvalidArgument,
  UnsupportedOperation,
  SessionNotFound,
  SessionSourceUnavailable,
  SessionSourceMismatch,
  HydrationUnsupported,
  HydrationFailed,
  ConnectorNotConfigured,
  AuthenticationExpired,
  EvidencePartial,
  ConnectorFailure,
  SourceRevisionConflict,
  DatabaseQueryFailed,
  DiscoveryFailed,
  SyncFailed,
  SyncLocked,
  WatermarkAheadOfStore,
  ConsumerKindsMismatch,
  InsufficientSpace,
  Cancelled,
  WorkerFailed,
  GitLinkFailed,
  GitHookFailed,
  SourceIntakeFailed,
  HistoryExportFailed,
};
ENUM_NAMES(NativeErrorCode, "DATABASE_OPEN_FAILED", "DATABASE_STALE_SCHEMA", "INVALID_ARGUMENT",
           "UNSUPPORTED_OPERATION", "SESSION_NOT_FOUND", "SESSION_SOURCE_UNAVAILABLE", "SESSION_SOURCE_MISMATCH",
           "HYDRATION_UNSUPPORTED", "HYDRATION_FAILED", "CONNECTOR_NOT_CONFIGURED", "AUTHENTICATION_EXPIRED",
           "EVIDENCE_PARTIAL", "CONNECTOR_FAILURE", "SOURCE_REVISION_CONFLICT", "DATABASE_QUERY_FAILED",
           "DISCOVERY_FAILED", "SYNC_FAILED", "SYNC_LOCKED", "WATERMARK_AHEAD_OF_STORE", "CONSUMER_KINDS_MISMATCH",
           "INSUFFICIENT_SPACE", "CANCELLED", "WORKER_FAILED", "GIT_LINK_FAILED", "GIT_HOOK_FAILED",
           "SOURCE_INTAKE_FAILED", "HISTORY_EXPORT_FAILED")

/// A failure as a caller of the module sees it.
struct CodedError {
  NativeErrorCode code;
  std::string message;
};

template <class T>
using CodedResult = std::expected<T, CodedError>;

/// So that `TRY` passes a `CodedError` on as it does an `Error`.
inline std::unexpected<CodedError> fail(CodedError error) { return std::unexpected(std::move(error)); }

/// The code and the detail of a text that begins with one of the twelve codes that core errors carry, and ": ".
std::optional<CodedError> split_error_code_prefix(std::string_view text);

/// CANCELLED for a cancelled capture, else the code that the full text begins with, else `fallback` and the full text.
CodedError classify_core_error(const Error& error, NativeErrorCode fallback);

}  // namespace zarvick
