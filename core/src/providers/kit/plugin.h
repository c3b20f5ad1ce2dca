#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/kit/label.h"
#include "source/connector.h"
#include "source/descriptor.h"
#include "source/hydrate.h"
#include "source/provider_snapshot.h"
#include "source/sweep.h"

namespace zarvick::kit {

/// The two orders in which most plugins list what they supply.
inline constexpr EvidenceKind CALLS_THEN_MARKERS[] = {EvidenceKind::History, EvidenceKind::SessionEvent,
                                                      EvidenceKind::ToolCall, EvidenceKind::SessionMarker};
inline constexpr EvidenceKind MARKERS_THEN_CALLS[] = {EvidenceKind::History, EvidenceKind::SessionEvent,
                                                      EvidenceKind::SessionMarker, EvidenceKind::ToolCall};

struct SweepReport {
  /// The prompts that were new.
  uint64_t rows = 0;
  /// The sessions that failed or are still being written.
  uint64_t unsettled = 0;
};

/// Prints "{name} {locator}: {error}", however quiet the sync. Fails instead when the sweep has been cancelled, or as
/// `store_ending_sweep` says when the store ends it.
Result<void> report_failure(const sql::Connection& store, const Label& label, std::string_view locator,
                            const Error& error);

/// A source whose connector only lists sessions, and whose sessions are captured and written whole. One is built for
/// each discovery, sweep or hydration, so it may cache in its members whatever holds for that long.
class Plugin : public SourceConnector {
 public:
  /// Whether the sweep retires on evidence that the inventory leaves out.
  static constexpr bool SWEEPS_BEYOND_INVENTORY = false;

  Plugin(const Label& label, std::span<const EvidenceKind> evidence_kinds)
      : label_(label), evidence_kinds_(evidence_kinds) {}

  const Label& label() const { return label_; }
  std::string_view source_name() const final { return label_.source; }
  std::span<const EvidenceKind> evidence_kinds() const final { return evidence_kinds_; }

  /// The places that a host could watch. By default one for each configured root.
  virtual std::vector<ProviderRoot> configured_roots(const ProviderRoots& roots) const;

  /// Writes every session that may have changed, and retires those that are gone. One session's failure is no error.
  /// A session that was rewritten whole belongs in `context.problems.sessions`, since it may rightly have shrunk.
  virtual Result<SweepReport> sweep(SweepContext& context) = 0;
  /// Whether a sweep under a path filter touches only the sessions whose files are the filter's paths.
  virtual bool sweeps_only_filtered_sessions() const { return false; }

  /// Captures the session at `locator` for hydration, unless that is no longer the one asked for.
  virtual Result<ProviderSnapshot> acquire(const ProviderRoots& roots, std::string_view session_id,
                                           std::string_view locator) = 0;
  /// Writes what `acquire` captured, inside the hydration's transaction.
  virtual Result<AdapterOutput> write_snapshot(const HydrationAdapterContext& context,
                                               const ProviderSnapshot& snapshot) = 0;

 protected:
  Result<void> report_failure(const sql::Connection& store, std::string_view locator, const Error& error) const {
    return kit::report_failure(store, label_, locator, error);
  }

 private:
  Label label_;
  std::span<const EvidenceKind> evidence_kinds_;
};

/// The plugin's sweep as a sync runs it: anything unsettled counts as one problem, and the sessions that it withdraws
/// are not taken for evidence that went missing. The first with a new version tag drops what earlier readers wrote
/// beyond what the plugin reads now. Until `rereads_stored_sessions` says otherwise, it reads every stored session
/// again; a store that holds none of the source's sessions has nothing to read again, and the record closes at once.
Result<uint64_t> run_sweep_phase(Plugin& plugin, SweepContext& context, std::string_view version_tag);
/// Whether the source's sweep has yet to read all of its sessions again once. A store that an earlier version wrote
/// under the version tag that the plugin has now may hold rows that these readers write otherwise.
bool rereads_stored_sessions(const SyncState& state, std::string_view source);
std::unique_ptr<HydrateAdapter> make_plugin_adapter(std::unique_ptr<Plugin> plugin);

/// The ways into the plugin `P`, which is built from `TRAITS`.
template <class P, const auto& TRAITS>
struct EntryPoints {
  static std::unique_ptr<SourceConnector> connector() { return std::make_unique<P>(TRAITS); }
  static std::unique_ptr<HydrateAdapter> hydrate() { return make_plugin_adapter(std::make_unique<P>(TRAITS)); }
  static Result<uint64_t> sweep(SweepContext& context) {
    P plugin(TRAITS);
    return run_sweep_phase(plugin, context, TRAITS.version_tag);
  }

  static bool has_pending_work(const SyncState& state) { return rereads_stored_sessions(state, TRAITS.label.source); }

  static constexpr bool sweeps_changed_files() {
    if constexpr (requires { TRAITS.sweeps_changed_files; }) return TRAITS.sweeps_changed_files;
    return false;
  }

  static constexpr SweepPhase PHASES[] = {{.outcome = TRAITS.label.source, .run = sweep}};
  static constexpr SweepHooks SWEEP_HOOKS{.phases = PHASES,
                                          .has_pending_work = has_pending_work,
                                          .sweeps_beyond_inventory = P::SWEEPS_BEYOND_INVENTORY,
                                          .sweeps_changed_files = sweeps_changed_files()};
};

/// Completes a descriptor with the source, version tag, connector, sweep and hydrate adapter of the plugin `P`.
/// `TRAITS` has a `label` and a `version_tag`.
template <class P, const auto& TRAITS>
constexpr SourceDescriptor describe(SourceDescriptor descriptor) {
  descriptor.source = TRAITS.label.source;
  descriptor.version_tag = TRAITS.version_tag;
  descriptor.connector = EntryPoints<P, TRAITS>::connector;
  descriptor.sweep = &EntryPoints<P, TRAITS>::SWEEP_HOOKS;
  descriptor.hydrate = EntryPoints<P, TRAITS>::hydrate;
  return descriptor;
}

}  // namespace zarvick::kit
