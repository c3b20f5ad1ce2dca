#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "source/acquisition_report.h"
#include "source/descriptor.h"
#include "source/roots.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// How a source takes part in hydration, the full re-read of one catalog session. Adapters build on
// hydrate/transcript_evidence.h when a session is a file, and on hydrate/snapshot_adapter.h when it is a plugin's.

namespace zarvick {

struct TranscriptCursorState;

/// Stamped on a hydrated session and its checkpoints. A checkpoint of another version is not resumed.
inline constexpr int64_t HYDRATION_PARSER_VERSION = 20;

struct HydrationRequest {
  std::string source;
  std::string session_id;
  /// Also read the sessions that this one delegated to.
  bool include_related = true;
  DiscoveryScope scope = DiscoveryScope::Local;

  SessionKey session() const { return {source, session_id}; }
};

struct HydrationDiagnostic {
  std::string code;
  std::string message;
  std::optional<uint64_t> duration_ms;
  std::optional<uint64_t> source_bytes;
  std::optional<uint64_t> records_parsed;

  RECORD_FIELDS(code, message, duration_ms, source_bytes, records_parsed)
};

using HydrationDiagnostics = std::vector<HydrationDiagnostic>;

/// A transcript that a C++ host has captured itself, from one of the assistant's hooks, to stand in for the file.
struct HookSnapshot {
  std::string transcript_path;
  std::string stamp;
  /// Or why the host could not capture it.
  Result<std::string> text;
};

/// The catalog session that is being hydrated.
struct HydrationTarget {
  const SourceDescriptor& source;
  const HydrationRequest& request;
  const ProviderRoots& roots;
  sql::Connection& store;
  /// Where the catalog says that the session's evidence lives.
  std::optional<std::string> locator;
  const HookSnapshot* hook_snapshot = nullptr;
};

/// A further file of a session, named as its row of `transcript_cursors` is.
struct RelatedTranscript {
  std::string source;
  std::string locator;
};

/// The state of the evidence behind a catalog row, before any of it is written.
struct CatalogEvidence {
  /// Changes whenever the evidence does.
  std::string source_stamp;
  /// The session's main file or store.
  std::string transcript_path;
  uint64_t source_bytes = 0;
  /// What the capture itself read.
  uint64_t bytes_read = 0;
  /// For an adapter that does not count as it writes.
  uint64_t records_hint = 0;

  /// The transcript is resumed from the checkpoint's cursor. The session is then unchanged only while that cursor and
  /// those of `related_transcripts` still match their files.
  bool read_by_cursor = false;
  std::vector<RelatedTranscript> related_transcripts;
  bool rewritten_during_capture = false;

  /// Present when the search for related sessions was cut short: the message that says so.
  std::optional<std::string> related_incomplete;
  /// Present when the session has moved since discovery: the locator to record in its place.
  std::optional<std::string> moved_locator;
  /// Reported after all others, and not stored.
  HydrationDiagnostics diagnostics;
};

/// What an adapter writes with, inside the hydration's transaction.
struct HydrationAdapterContext {
  sql::Connection& store;
  const HydrationRequest& request;
  const ProviderRoots& roots;
  const CatalogEvidence& evidence;
  /// The state to resume from. It is saved as the adapter leaves it.
  TranscriptCursorState& checkpoint;
  /// No stored state was resumed.
  bool reread_from_zero = false;
};

struct AdapterOutput {
  AcquisitionReport report;
  /// Stored with the checkpoint, and repeated for as long as the session is unchanged.
  HydrationDiagnostics diagnostics;
};

/// The outcome of comparing stored state with the files that it describes.
struct UnchangedCheck {
  bool unchanged = true;
  uint64_t bytes_read = 0;
};

/// One hydration of one session. An adapter is built for it and used by one thread, so whatever a step captures for a
/// later one it keeps in its own members. The steps are declared in the order in which they run.
class HydrateAdapter {
 public:
  virtual ~HydrateAdapter() = default;

  /// Whether the locator is the store that the session's row names, rather than what a connector last observed.
  virtual bool is_located_by_store_path() const { return false; }

  /// Checks that the locator still belongs to the session and to the source's roots, and stamps what it finds.
  virtual Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) = 0;

  // When the stamp is the stored one, the session may be answered without being read:

  /// Whether the last read, which left `checkpoint`, held back messages that were still being written.
  virtual Result<bool> holds_back_messages(const HydrationTarget&, const TranscriptCursorState& /*checkpoint*/) {
    return false;
  }
  /// Checks the cursors that the source's parser keeps in `checkpoint` beside the file's own.
  virtual UnchangedCheck verify_parser_state(const TranscriptCursorState& /*checkpoint*/, std::string_view /*path*/) {
    return {};
  }
  /// Works out from stored rows what `write` reported, when the stored diagnostics are gone.
  virtual Result<HydrationDiagnostics> recompute_diagnostics(const HydrationTarget&) { return {}; }

  // Otherwise:

  /// Reads what only a write needs, before the store is locked. It may correct the stamp and the records hint.
  virtual Result<void> prepare_write(const HydrationTarget&, CatalogEvidence&) { return {}; }
  /// Writes the session's rows. An error rolls the whole hydration back.
  virtual Result<AdapterOutput> write(const HydrationAdapterContext& context) = 0;
  /// For state that lives outside the store. An error fails the call, but the rows stay.
  virtual Result<void> after_commit(std::string_view /*database_path*/) { return {}; }
};

/// Fits `SourceDescriptor::hydrate`.
template <class Adapter>
std::unique_ptr<HydrateAdapter> make_hydrate_adapter() {
  return std::make_unique<Adapter>();
}

}  // namespace zarvick
