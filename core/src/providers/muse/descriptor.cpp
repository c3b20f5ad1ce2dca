/*
 * Gathers this source's connector, sweep hooks, hydration and usage into the one descriptor
 * through which they are reached.
 */
#include "providers/muse/descriptor.h"

#include "providers/muse/connector.h"
#include "providers/muse/hydrate.h"
#include "providers/muse/roots.h"
#include "providers/muse/sweep.h"
#include "providers/muse/usage.h"

namespace zarvick::muse {

// `constinit` makes the compiler refuse an initializer that would need to run at startup, so other
// static initializers can read the descriptor in whatever order they run.
constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "muse resume {}",
    .family_code = 1,
    .second_pair = {2, 1},
    .locator_roots = [](const ProviderRoots& roots) { return std::vector{sessions_root(roots.home)}; },
    .connector = make_connector<Connector>,
    .sweep = &SWEEP_HOOKS,
    .hydrate = make_hydrate_adapter<Hydrator>,
    .usage = &USAGE,
};

}  // namespace zarvick::muse
