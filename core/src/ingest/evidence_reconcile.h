#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

struct ReconcileOptions {
  /// The read owns only those of the session's prompts that match one of its user messages.
  bool only_matching_history = false;
  /// The read also owns the session's edges of this evidence kind.
  TextView edge_evidence_kind;
};

struct ReconcileState;

/// Makes a session hold exactly what a full read of its files writes. While it is armed, the row writers of this thread
/// touch only rows that differ and note all they write for the session; `retire_unwritten` then drops the rest.
/// Destroying it before that retires nothing. It works in the caller's transaction.
class [[nodiscard]] EvidenceReconcile {
 public:
  /// Stays unarmed for a session that has nothing local yet. Fails when another is armed on this thread.
  static Result<EvidenceReconcile> arm(sql::Connection& store, SessionKey session,
                                       const ReconcileOptions& options = {});

  EvidenceReconcile(EvidenceReconcile&& other) noexcept;
  ~EvidenceReconcile();

  bool is_armed() const { return state_ != nullptr; }

  /// Disarms, and drops the local side of the rows that were not written. A prompt that another session has as a user
  /// message moves to that session instead.
  Result<void> retire_unwritten();

 private:
  EvidenceReconcile(sql::Connection& store, std::unique_ptr<ReconcileState> state);

  sql::Connection& store_;
  std::unique_ptr<ReconcileState> state_;
};

/// Takes every prompt from the session. Each moves to another session that has it as a user message, or is deleted.
Result<void> retire_session_prompts(sql::Connection& store, SessionKey session);

/// Whether an `EvidenceReconcile` is armed on this thread.
bool evidence_tracking();
/// Whether one is armed for this very session.
bool evidence_tracking(SessionKey session);

enum class ReconcileEvidenceKind { Event, ToolCall, FileEdit, Marker, Relationship, ToolResult };

/// Keeps a row of the armed session from being retired; does nothing for any other. The row writers call these.
void note_written_evidence(ReconcileEvidenceKind kind, SessionKey session, std::string_view uid);
void note_written_prompt(SessionKey session, int64_t timestamp_ms, std::string_view prompt);

}  // namespace zarvick
