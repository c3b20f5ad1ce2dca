#include "providers/hermes/descriptor.h"

namespace zarvick::hermes {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "hermes_schema31_v4",
};

}  // namespace zarvick::hermes
