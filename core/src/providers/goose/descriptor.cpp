#include "providers/goose/descriptor.h"

namespace zarvick::goose {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .second_pair = {2, 1},
    .version_tag = "goose_schema17_v1",
};

}  // namespace zarvick::goose
