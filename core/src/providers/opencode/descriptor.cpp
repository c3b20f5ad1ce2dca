#include "providers/opencode/descriptor.h"

namespace zarvick::opencode {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
};

}  // namespace zarvick::opencode
