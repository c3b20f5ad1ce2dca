#include "providers/antigravity/descriptor.h"

namespace zarvick::antigravity {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .second_pair = {1, 1},
    .version_tag = "antigravity_transcript_v2",
};

}  // namespace zarvick::antigravity
