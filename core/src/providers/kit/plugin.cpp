#include "providers/kit/plugin.h"

#include <algorithm>
#include <iterator>

#include "base/cancellation.h"
#include "base/output.h"
#include "hydrate/snapshot_adapter.h"

namespace zarvick::kit {
namespace {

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

}  // namespace

Result<void> report_failure(const Label& label, std::string_view locator, const Error& error) {
  if (error.is(ErrorKind::Cancelled)) return fail(capture_cancelled());
  TRY(check_sweep_cancelled());
  print_warning("{} {}: {}", label.name, locator, error);
  return {};
}

std::vector<ProviderRoot> Plugin::configured_roots(const ProviderRoots& roots) const {
  std::vector<ProviderRoot> places;
  for (const auto& root : roots.configured_roots(source_name())) places.push_back(provider_root_from_path(root));
  return places;
}

Result<uint64_t> run_sweep_phase(Plugin& plugin, SweepContext& context) {
  const auto source = plugin.source_name();
  const auto before = TRY(stored_session_ids(context.store, source));
  const auto report = TRY(plugin.sweep(context));
  std::vector<std::string> withdrawn;
  std::ranges::set_difference(before, TRY(stored_session_ids(context.store, source)), std::back_inserter(withdrawn));
  for (auto& id : withdrawn) context.problems.sessions.insert({std::string(source), std::move(id)});
  if (report.unsettled > 0) context.problems.add();
  return report.rows;
}

std::unique_ptr<HydrateAdapter> make_plugin_adapter(std::unique_ptr<Plugin> plugin) {
  return std::make_unique<PluginAdapter>(std::move(plugin));
}

}  // namespace zarvick::kit
