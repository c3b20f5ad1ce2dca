#include "providers/grok/descriptor.h"

#include "providers/grok/usage.h"

namespace zarvick::grok {

constexpr RetiredSection RETIRED_SECTIONS[] = {
    {"grok_sessions", "grok_events_v4"},
    {"grok_events_v1", "grok_events_v4"},
    {"grok_events_v2", "grok_events_v4"},
    {"grok_events_v3", "grok_events_v4"},
};

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Sometimes,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "grok resume {}",
    .family_code = 1,
    .second_pair = {1, 1},
    .usage = &USAGE,
    .retired_sections = RETIRED_SECTIONS,
};

}  // namespace zarvick::grok
