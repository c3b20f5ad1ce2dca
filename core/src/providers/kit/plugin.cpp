#include "providers/kit/plugin.h"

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

}  // namespace

Result<void> Plugin::report_failure(std::string_view locator, const Error& error) const {
  if (error.is(ErrorKind::Cancelled)) return fail(capture_cancelled());
  TRY(check_sweep_cancelled());
  print_warning("{} {}: {}", label_.name, locator, error);
  return {};
}

Result<uint64_t> run_sweep_phase(Plugin& plugin, SweepContext& context) {
  const auto report = TRY(plugin.sweep(context));
  if (report.unsettled > 0) context.problems.add();
  return report.rows;
}

std::unique_ptr<HydrateAdapter> make_plugin_adapter(std::unique_ptr<Plugin> plugin) {
  return std::make_unique<PluginAdapter>(std::move(plugin));
}

}  // namespace zarvick::kit
