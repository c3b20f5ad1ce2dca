#include "providers/grok_bot/descriptor.h"

namespace zarvick::grok_bot {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .second_pair = {2, 1},
    .version_tag = "grok_bot_v2",
};

}  // namespace zarvick::grok_bot
