#include "providers/mistral_vibe/descriptor.h"

namespace zarvick::mistral_vibe {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .alias = "vibe",
    .version_tag = "mistral_vibe_unified_v1_minor9_v1",
};

}  // namespace zarvick::mistral_vibe
