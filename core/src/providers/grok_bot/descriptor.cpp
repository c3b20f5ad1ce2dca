#include "providers/grok_bot/descriptor.h"

#include "providers/grok_bot/plugin.h"
#include "providers/grok_bot/roots.h"

namespace zarvick::grok_bot {
namespace {

constexpr EvidenceKind EVIDENCE_KINDS[] = {EvidenceKind::History, EvidenceKind::SessionEvent,
                                           EvidenceKind::SessionMarker, EvidenceKind::Relationship};

// A replica is only a cache of a conversation's latest entries: what leaves it, or goes with it, still happened.
constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "grok_bot_v2",
    .evidence_kinds = EVIDENCE_KINDS,
    .stamps_section = "grok_bot_file_stamps",
    .retires = kit::RetireWhen::Never,
    .commit = {.always_merges = true},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Grok Bot native identity changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .second_pair = {2, 1},
    .environment_roots = default_roots,
});

}  // namespace zarvick::grok_bot
