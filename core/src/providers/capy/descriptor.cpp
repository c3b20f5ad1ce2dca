/*
 * Describes a source without local files: it states why nothing is available and offers only a
 * hydrate adapter.
 */
#include "providers/capy/descriptor.h"

#include "providers/capy/hydrate.h"

namespace zarvick::capy {

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .unavailable_reason =
        "Capy transcripts are uploaded to the hosted history service. This checkout has no local Capy files.",
    .second_pair = {0, 0},
    .hydrate = make_hydrate_adapter<Hydration>,
};

}  // namespace zarvick::capy
