#include "providers/claude/descriptor.h"

namespace zarvick::claude {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Sometimes,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "claude --resume {}",
    .family_code = 1,
};

}  // namespace zarvick::claude
