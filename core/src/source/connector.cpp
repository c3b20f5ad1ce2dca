/*
 * Holds the refusal that a connector inherits unless it overrides it, and the evidence list for
 * full connectors.
 */
#include "source/connector.h"

namespace zarvick {

Result<void> SourceConnector::ensure_full_capture() const {
  return fail("PROVIDER_CAPABILITY_LIMITED: this source connector provides catalog discovery only");
}

std::span<const EvidenceKind> FullConnector::evidence_kinds() const {
  using enum EvidenceKind;
  // Static storage keeps the returned span valid after the call.
  static constexpr EvidenceKind KINDS[] = {History, SessionEvent, ToolCall, FileEdit, Relationship};
  return KINDS;
}

}  // namespace zarvick
