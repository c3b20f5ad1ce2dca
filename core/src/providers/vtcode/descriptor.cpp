#include "providers/vtcode/descriptor.h"

namespace zarvick::vtcode {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .alias = "vt-code",
    .version_tag = "vtcode_0_18_v1",
};

}  // namespace zarvick::vtcode
