#include "providers/muse/descriptor.h"

#include "providers/muse/usage.h"

namespace zarvick::muse {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "muse resume {}",
    .family_code = 1,
    .second_pair = {2, 1},
    .usage = &USAGE,
};

}  // namespace zarvick::muse
