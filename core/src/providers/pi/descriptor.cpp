#include "providers/pi/descriptor.h"

namespace zarvick::pi {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "pi_v3_4",
};

}  // namespace zarvick::pi
