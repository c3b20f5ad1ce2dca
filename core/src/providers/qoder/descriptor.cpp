#include "providers/qoder/descriptor.h"

namespace zarvick::qoder {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "qoder_cli_1_1_v1",
};

}  // namespace zarvick::qoder
