#include "providers/openclaw/descriptor.h"

namespace zarvick::openclaw {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "openclaw_agent24_v3",
};

}  // namespace zarvick::openclaw
