#include "providers/deepagents/descriptor.h"

namespace zarvick::deepagents {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "dcode_checkpoint_v1",
};

}  // namespace zarvick::deepagents
