#include "providers/junie/descriptor.h"

namespace zarvick::junie {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .second_pair = {2, 1},
    .version_tag = "junie_3110_7_v1",
};

}  // namespace zarvick::junie
