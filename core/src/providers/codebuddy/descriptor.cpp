#include "providers/codebuddy/descriptor.h"

namespace zarvick::codebuddy {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "codebuddy_jsonl_v1",
};

}  // namespace zarvick::codebuddy
