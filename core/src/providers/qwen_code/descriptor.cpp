#include "providers/qwen_code/descriptor.h"

namespace zarvick::qwen_code {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "qwen_code_transcript_v1",
};

}  // namespace zarvick::qwen_code
