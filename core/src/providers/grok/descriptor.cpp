/*
 * Describes Grok as a source in one constant record that ties together its name, connector,
 * hydrator, usage handling and hooks. The record is constant-initialised, so it is ready before
 * dynamic initialisers in other units run.
 */
#include "providers/grok/descriptor.h"

#include "providers/grok/connector.h"
#include "providers/grok/hydrate.h"
#include "providers/grok/logged_usage.h"
#include "providers/grok/roots.h"
#include "providers/grok/sweep.h"
#include "providers/grok/usage.h"
#include "source/catalog.h"

namespace zarvick::grok {

// Each old name is paired directly with the current section, not with its next version, so a new
// version means changing the right-hand name in every row.
constexpr RetiredSection RETIRED_SECTIONS[] = {
    {"grok_sessions", "grok_events_v4"},
    {"grok_events_v1", "grok_events_v4"},
    {"grok_events_v2", "grok_events_v4"},
    {"grok_events_v3", "grok_events_v4"},
};

constexpr CatalogHooks CATALOG_HOOKS{.amend_discovered = amend_with_logged_usage};

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Sometimes,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "grok resume {}",
    .family_code = 1,
    .second_pair = {1, 1},
    .locator_roots = [](const ProviderRoots& roots) { return std::vector{sessions_root(roots.home)}; },
    .connector = make_connector<Connector>,
    .sweep = &SWEEP_HOOKS,
    .catalog = &CATALOG_HOOKS,
    .hydrate = make_hydrate_adapter<Hydrator>,
    .usage = &USAGE,
    .retired_sections = RETIRED_SECTIONS,
};

}  // namespace zarvick::grok
