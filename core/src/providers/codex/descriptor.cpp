/*
 * Gathers the Codex connector, sweep, hydration, usage reader and catalog hooks into one
 * descriptor. It holds pointers to tables with static lifetime, and constinit has it ready before
 * any code runs at start-up.
 */
#include "providers/codex/descriptor.h"

#include "providers/codex/connector.h"
#include "providers/codex/hydrate.h"
#include "providers/codex/roots.h"
#include "providers/codex/sqlite/catalog_owner.h"
#include "providers/codex/sweep.h"
#include "providers/codex/usage.h"

namespace zarvick::codex {

// Pairs a retired section with the one that took its place. The rollout rows all name v7 directly,
// not the next in a chain, so a new generation means changing each of them and adding a row for
// v7.
constexpr RetiredSection RETIRED_SECTIONS[] = {
    {"codex_state_markers_v1", "codex_state_markers_v2"},
    {"codex_rollouts", "codex_rollouts_v7"},
    {"codex_rollout_user_messages_v2", "codex_rollouts_v7"},
    {"codex_rollouts_v3", "codex_rollouts_v7"},
    {"codex_rollouts_v4", "codex_rollouts_v7"},
    {"codex_rollouts_v5", "codex_rollouts_v7"},
    {"codex_rollouts_v6", "codex_rollouts_v7"},
};

constexpr CatalogHooks CATALOG_HOOKS{.stored_file_yields = rollout_yields_to_sqlite, .title_outlives_owner = true};

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "codex resume {}",
    .family_code = 0,
    .second_pair = {1, 1},
    .locator_roots = codex_locator_roots,
    .connector = make_connector<Connector>,
    .sweep = &SWEEP_HOOKS,
    .catalog = &CATALOG_HOOKS,
    .hydrate = make_hydrate_adapter<Hydrator>,
    .usage = &USAGE,
    .retired_sections = RETIRED_SECTIONS,
};

}  // namespace zarvick::codex
