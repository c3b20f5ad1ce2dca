#include "providers/kimi/descriptor.h"

namespace zarvick::kimi {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .second_pair = {2, 1},
    .version_tag = "kimi_wire_1_5_v1",
};

}  // namespace zarvick::kimi
