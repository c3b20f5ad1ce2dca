#include "providers/cline/descriptor.h"

namespace zarvick::cline {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "cline_core_messages_v1_1",
};

}  // namespace zarvick::cline
