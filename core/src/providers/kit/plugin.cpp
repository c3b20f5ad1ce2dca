#include "providers/kit/plugin.h"

#include <algorithm>
#include <iterator>

#include "base/cancellation.h"
#include "base/output.h"
#include "base/text.h"
#include "hydrate/snapshot_adapter.h"
#include "ingest/sync_upgrade.h"
#include "providers/kit/write/earlier_edits.h"
#include "sql/connection.h"

namespace zarvick::kit {
namespace {

/// For each source, the last version with which its sweep read all of its sessions again. Raise it to have every plugin
/// do that once more.
constexpr SourceUpgradeRecord STORED_SESSIONS_REREAD{"plugin_sessions_reread", 2};

class PluginAdapter final : public SnapshotAdapter {
 public:
  explicit PluginAdapter(std::unique_ptr<Plugin> plugin) : plugin_(std::move(plugin)) {}

 private:
  Result<ProviderSnapshot> acquire(const HydrationTarget& target, std::string_view locator) override {
    return plugin_->acquire(target.roots, target.request.session_id, locator);
  }

  Result<AdapterOutput> write_snapshot(const HydrationAdapterContext& context,
                                       const ProviderSnapshot& snapshot) override {
    return plugin_->write_snapshot(context, snapshot);
  }

  std::unique_ptr<Plugin> plugin_;
};

Result<std::vector<std::string>> stored_session_ids(sql::Connection& store, std::string_view source) {
  return store.all<std::string>("SELECT session_id FROM sessions WHERE source = ?1 ORDER BY session_id", source);
}

/// The sessions stored for these files, named as a session names its file, in the order of their ids.
Result<std::vector<std::string>> sessions_at_paths(sql::Connection& store, std::string_view source,
                                                   std::span<const std::string> paths) {
  std::vector<std::string> ids;
  for (const auto& path : paths) {
    for (auto& id : TRY(store.all<std::string>("SELECT session_id FROM sessions WHERE source = ?1 AND raw_path = ?2",
                                               source, utf8_lossy(path)))) {
      ids.push_back(std::move(id));
    }
  }
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

/// Those of `ids` that are still stored.
Result<std::vector<std::string>> still_stored(sql::Connection& store, std::string_view source,
                                              std::vector<std::string> ids) {
  std::vector<std::string> kept;
  for (auto& id : ids) {
    if (TRY(store.has_row("SELECT 1 FROM sessions WHERE source = ?1 AND session_id = ?2", source, id)))
      kept.push_back(std::move(id));
  }
  return kept;
}

/// The sessions that the sweep may withdraw, before it runs, and those of them still stored after. A sweep that
/// touches only its filter's sessions needs no listing of the others.
class WithdrawalWatch {
 public:
  WithdrawalWatch(const Plugin& plugin, const SweepContext& context)
      : source_(plugin.source_name()),
        paths_(plugin.sweeps_only_filtered_sessions() && context.path_filter ? &*context.path_filter : nullptr) {}

  Result<std::vector<std::string>> watched(sql::Connection& store) const {
    return paths_ ? sessions_at_paths(store, source_, *paths_) : stored_session_ids(store, source_);
  }
  Result<std::vector<std::string>> remaining(sql::Connection& store, std::vector<std::string> watched) const {
    return paths_ ? still_stored(store, source_, std::move(watched)) : stored_session_ids(store, source_);
  }

 private:
  std::string_view source_;
  const std::vector<std::string>* paths_;
};

/// Sweeps, and notes what the sweep withdrew and left unsettled.
Result<uint64_t> sweep_and_watch(Plugin& plugin, SweepContext& context) {
  const auto source = plugin.source_name();
  const WithdrawalWatch watch(plugin, context);
  const auto before = TRY(watch.watched(context.store));
  const auto report = TRY(plugin.sweep(context));
  std::vector<std::string> withdrawn;
  std::ranges::set_difference(before, TRY(watch.remaining(context.store, before)), std::back_inserter(withdrawn));
  for (auto& id : withdrawn) context.problems.sessions.insert({std::string(source), std::move(id)});
  if (report.unsettled > 0) context.problems.add();
  return report.rows;
}

Result<bool> holds_sessions_of(sql::Connection& store, std::string_view source) {
  return store.has_row("SELECT 1 FROM sessions WHERE source = ?1", source);
}

/// As a repair of every session would. It is noted as done also when some failed, which the sweep then treats as it
/// always does: one file that cannot be read must not have every sync read all the others again.
Result<uint64_t> sweep_rereading_all(Plugin& plugin, SweepContext& context) {
  const SweepScope every_session{.all = true};
  SweepContext rereading = context.with_scope(every_session);
  const auto rows = TRY(sweep_and_watch(plugin, rereading));
  STORED_SESSIONS_REREAD.close(context.state, plugin.source_name());
  return rows;
}

}  // namespace

bool rereads_stored_sessions(const SyncState& state, std::string_view source) {
  return STORED_SESSIONS_REREAD.is_open(state, source);
}

Result<void> report_failure(const sql::Connection& store, const Label& label, std::string_view locator,
                            const Error& error) {
  if (error.is(ErrorKind::Cancelled)) return fail(capture_cancelled());
  // The assistant's files are only read: a write that found no room was the store's.
  if (auto ending = store_ending_sweep(error, store)) return fail(std::move(*ending));
  TRY(check_sweep_cancelled());
  print_warning("{} {}: {}", label.name, locator, error);
  return {};
}

std::vector<ProviderRoot> Plugin::configured_roots(const ProviderRoots& roots) const {
  std::vector<ProviderRoot> places;
  for (const auto& root : roots.configured_roots(source_name())) places.push_back(provider_root_from_path(root));
  return places;
}

Result<uint64_t> run_sweep_phase(Plugin& plugin, SweepContext& context, std::string_view version_tag) {
  const auto source = plugin.source_name();
  TRY(drop_earlier_readers_edits(context, source, version_tag));
  if (rereads_stored_sessions(context.state, source)) {
    if (TRY(holds_sessions_of(context.store, source))) return sweep_rereading_all(plugin, context);
    // Whatever the sweep finds is new to the store, so it reads all of it anyway, even if its listing fails.
    STORED_SESSIONS_REREAD.close(context.state, source);
  }
  return sweep_and_watch(plugin, context);
}

std::unique_ptr<HydrateAdapter> make_plugin_adapter(std::unique_ptr<Plugin> plugin) {
  return std::make_unique<PluginAdapter>(std::move(plugin));
}

}  // namespace zarvick::kit
