#include "providers/cursor/descriptor.h"

namespace zarvick::cursor {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always, .records_evidence_locator = true},
    .resume_command = "cursor-agent --resume={}",
    .family_code = 1,
    .second_pair = {2, 0},
};

}  // namespace zarvick::cursor
