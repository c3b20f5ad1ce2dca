#include "providers/devin/descriptor.h"

namespace zarvick::devin {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .second_pair = {2, 1},
};

}  // namespace zarvick::devin
