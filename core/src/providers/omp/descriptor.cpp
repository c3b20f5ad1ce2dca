#include "providers/omp/descriptor.h"

namespace zarvick::omp {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "omp_v3_3",
};

}  // namespace zarvick::omp
