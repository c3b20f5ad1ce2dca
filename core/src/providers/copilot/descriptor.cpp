#include "providers/copilot/descriptor.h"

namespace zarvick::copilot {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "copilot_v1_1",
};

}  // namespace zarvick::copilot
