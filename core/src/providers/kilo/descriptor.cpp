#include "providers/kilo/descriptor.h"

namespace zarvick::kilo {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .version_tag = "kilo_sqlite_7_8_15_v1",
};

}  // namespace zarvick::kilo
