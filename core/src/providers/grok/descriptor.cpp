#include "providers/grok/descriptor.h"

namespace zarvick::grok {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Sometimes,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "grok resume {}",
    .family_code = 1,
    .second_pair = {1, 1},
};

}  // namespace zarvick::grok
