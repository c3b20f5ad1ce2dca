/*
 * Connects OpenCode to the sweep. The phase resolves which store is current, hands it to the
 * importer for the storage directory or for databases, and prints how many rows came of it. The
 * inventory resolves the store in the same way, so both agree on whether the storage directory is
 * in use.
 */
#include "providers/opencode/sweep.h"

#include "base/output.h"
#include "providers/opencode/database_sweep.h"
#include "providers/opencode/descriptor.h"
#include "providers/opencode/storage.h"
#include "providers/opencode/storage_sweep.h"
#include "providers/opencode/sweep_state.h"

namespace zarvick::opencode {
namespace {

Result<uint64_t> opencode_store_sweep(SweepContext& context) {
  const Roots roots = Roots::of(context.roots.home);
  const CurrentStore store = resolve_opencode_store(roots);
  SweepState state(context);
  uint64_t prompts = 0;
  if (store.is_storage) {
    // An error returns from here before the notice, even if some sessions were written.
    prompts = TRY(import_opencode_storage_dir(state, roots));
    print_notice("  [opencode] +{} rows from {}", prompts, utf8_lossy(roots.storage));
  } else if (!store.databases.empty()) {
    prompts = TRY(sweep_databases(state, store.databases));
    print_notice("  [opencode] +{} rows", prompts);
  } else {
    // Having no store at all is not an error: the phase succeeds with zero prompts.
    print_notice("  [opencode] not found: {} (skipped)", utf8_lossy(roots.database));
  }
  return prompts;
}

/// The connector's own inventory has only the databases.
std::vector<InventoryRecord> storage_inventory(const ProviderRoots& provider_roots) {
  const Roots roots = Roots::of(provider_roots.home);
  std::vector<InventoryRecord> records;
  if (!resolve_opencode_store(roots).is_storage) return records;
  for (const auto& path : list_opencode_storage_sessions(roots).files) {
    // A session whose snapshot fails is left out. The stamp listed is the snapshot's plain text,
    // not the hash with the generation that the sweep keeps in its entries.
    const auto snapshot = opencode_session_snapshot(path, session_id_of_file(path));
    if (snapshot) records.push_back({utf8_lossy(path), snapshot->stamp()});
  }
  return records;
}

constexpr SweepPhase PHASES[] = {{.phase = SOURCE, .outcome = SOURCE, .run = opencode_store_sweep}};
constexpr std::string_view GENERATION_STAMPS[] = {"opencode_normalizer_v2"};

/// What an earlier version noted of the sessions was read before failed calls and the prompts of forks were read as
/// they are now, so every session is read again once.
constexpr SectionHandover HANDOVERS[] = {
    {.record = "opencode_sessions_read_again", .section = SESSIONS_SECTION},
    {.record = "opencode_sessions_read_again", .section = STORES_SECTION},
    {.record = "opencode_sessions_read_again", .section = TREE_SESSIONS_SECTION},
};

}  // namespace

// Refers to the arrays above, which have static storage. Being constant-initialized, it is ready
// before any dynamic initializer runs.
constinit const SweepHooks SWEEP_HOOKS{
    .phases = PHASES,
    .replay = Replay::EventsAndHistory,
    .generation_stamps = GENERATION_STAMPS,
    .extra_inventory = storage_inventory,
    .section_handovers = HANDOVERS,
};

}  // namespace zarvick::opencode
