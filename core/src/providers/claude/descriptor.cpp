#include "providers/claude/descriptor.h"

#include "providers/claude/usage.h"

namespace zarvick::claude {

constexpr RetiredSection RETIRED_SECTIONS[] = {
    {"claude_sessions_v3", "claude_sessions_v4"},
};

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Sometimes,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "claude --resume {}",
    .family_code = 1,
    .usage = &USAGE,
    .retired_sections = RETIRED_SECTIONS,
};

}  // namespace zarvick::claude
