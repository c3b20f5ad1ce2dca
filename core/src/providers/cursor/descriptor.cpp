#include "providers/cursor/descriptor.h"

#include "providers/cursor/connector.h"
#include "providers/cursor/hydrate.h"
#include "providers/cursor/roots.h"
#include "providers/cursor/sweep.h"

namespace zarvick::cursor {

constexpr RetiredSection RETIRED_SECTIONS[] = {
    {"cursor", "cursor_events_v3"},
    {"cursor_events_v1", "cursor_events_v3"},
    {"cursor_events_v2", "cursor_events_v3"},
};

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always, .records_evidence_locator = true},
    .resume_command = "cursor-agent --resume={}",
    .family_code = 1,
    .second_pair = {2, 0},
    .locator_roots = [](const ProviderRoots& roots) { return std::vector{projects_root(roots.home)}; },
    .connector = make_connector<Connector>,
    .sweep = &SWEEP_HOOKS,
    .hydrate = make_hydrate_adapter<Hydrator>,
    .retired_sections = RETIRED_SECTIONS,
};

}  // namespace zarvick::cursor
