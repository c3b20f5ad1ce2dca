#include "providers/cursor/descriptor.h"

namespace zarvick::cursor {

constexpr RetiredSection RETIRED_SECTIONS[] = {
    {"cursor", "cursor_events_v3"},
    {"cursor_events_v1", "cursor_events_v3"},
    {"cursor_events_v2", "cursor_events_v3"},
};

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always, .records_evidence_locator = true},
    .resume_command = "cursor-agent --resume={}",
    .family_code = 1,
    .second_pair = {2, 0},
    .retired_sections = RETIRED_SECTIONS,
};

}  // namespace zarvick::cursor
