#include "providers/cortex/descriptor.h"

namespace zarvick::cortex {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "cortex_cli_1_2_18_v1",
};

}  // namespace zarvick::cortex
