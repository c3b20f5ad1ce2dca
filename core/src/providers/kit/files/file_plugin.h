#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ingest/presence.h"
#include "json/value.h"
#include "providers/kit/plugin.h"
#include "providers/kit/write/commit.h"
#include "providers/kit/write/session_rows.h"

namespace zarvick::kit {

/// What becomes of a capture that the assistant had not finished writing.
enum class OnPartial {
  Merge,   ///< Its rows are added to the stored ones, and nothing is removed.
  Skip,    ///< Nothing is written, though it fails when its id is that of another file.
  Defer,   ///< Nothing is written or checked.
  Refuse,  ///< It fails.
};

struct PartialPolicy {
  OnPartial in_sweep = OnPartial::Merge;
  OnPartial in_hydration = in_sweep;
  /// When tables are named, a session that has no row in any of them is merged all the same.
  std::span<const KeyedTable> protects = {};
  /// The error of `OnPartial::Refuse`.
  std::string_view refusal = {};
  /// The diagnostic of a hydration that did not refuse.
  std::string_view code = {};
  std::string_view message = {};
};

/// When a sweep goes on to retire what is gone: of all the source's files, or under a path filter only of its paths.
enum class RetireWhen {
  AllSettled,  ///< No session failed, and none was partial.
  NoFailure,
  Always,
  Never,
};

/// All that the shared sweep and hydration need to know of a source.
struct FileTraits {
  Label label;
  std::string_view version_tag;
  std::span<const EvidenceKind> evidence_kinds = CALLS_THEN_MARKERS;
  /// The section of the sync state by whose stamps unchanged files are skipped. Without one, every sweep reads all.
  std::string_view stamps_section = {};
  RetireWhen retires = RetireWhen::NoFailure;
  /// Whether the sync may hand the sweep only the files that changed since its last clean sweep, as its path filter.
  /// True only where each session is one file whose rows no other file decides and the default `retire` applies, so
  /// that the files outside the filter, as that sweep left them, would be passed over.
  bool sweeps_changed_files = false;
  CommitPolicy commit = {};
  PartialPolicy partial = {};
  /// Hydration's error when the locator has come to hold another session.
  std::string_view identity_changed;
};

/// A plugin whose sessions are files. It supplies its format: `discover_candidates`, `read_shallow`, `capture` and
/// `normalize`. Sweeping, hydrating and writing are done here, as its traits say.
class FilePlugin : public Plugin {
 public:
  explicit FilePlugin(const FileTraits& traits) : Plugin(traits.label, traits.evidence_kinds), traits_(traits) {}

  bool needs_store_for_shallow_read() const final { return true; }
  bool sweeps_only_filtered_sessions() const final { return traits_.sweeps_changed_files; }
  Result<SweepReport> sweep(SweepContext& context) final;
  Result<ProviderSnapshot> acquire(const ProviderRoots& roots, std::string_view session_id,
                                   std::string_view locator) final;
  Result<AdapterOutput> write_snapshot(const HydrationAdapterContext& context, const ProviderSnapshot& snapshot) final;

 protected:
  /// Reads the session whole. Leave the fingerprint empty when it is that of the payload: only hydration needs it.
  virtual Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) = 0;
  /// The capture for a hydration. Override it when the source's own fingerprint costs too much for every sweep.
  virtual Result<ProviderSnapshot> fingerprinted_capture(const ProviderRoots& roots, std::string_view locator);

  /// By default the payload's "sid", its "path" (else the locator), and partial unless its "partial" is false.
  virtual NativeSession identify(const json::Value& payload, std::string_view locator) const;

  /// Maps the payload to rows, away from the store. The payload outlives the rows' hooks and steps.
  virtual Result<void> normalize(const json::Value& payload, SessionRows& rows) const = 0;

  /// What a sweep compares to skip a file. By default the candidate's own stamp.
  virtual Result<std::string> sweep_stamp(const ProviderRoots& roots, const DiscoveryCandidate& candidate);

  /// By default withdraws the sessions whose ".jsonl" file is proven gone.
  virtual Result<void> retire(sql::Connection& store, const ProviderRoots& roots);
  /// The same for the sessions of these files alone, for a sweep that only the files that changed are handed to.
  Result<void> retire_among(sql::Connection& store, const ProviderRoots& roots, std::span<const std::string> paths);

  /// Adds to the answer of a hydration, which wrote `new_prompts` prompts, inside its transaction.
  virtual Result<void> amend_hydration(const HydrationAdapterContext&, const ProviderSnapshot&,
                                       uint64_t /*new_prompts*/, AdapterOutput&) {
    return {};
  }

 private:
  struct Normalized;
  class Sweep;

  Normalized to_rows(const ProviderSnapshot& snapshot, std::string_view locator) const;
  Result<uint64_t> write(sql::Connection& store, Normalized& session, OnPartial on_partial) const;

  const FileTraits& traits_;
};

}  // namespace zarvick::kit
