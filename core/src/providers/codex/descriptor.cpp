#include "providers/codex/descriptor.h"

namespace zarvick::codex {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "codex resume {}",
    .family_code = 0,
    .second_pair = {1, 1},
};

}  // namespace zarvick::codex
