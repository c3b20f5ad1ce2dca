/*
 * Describes this source to the rest of the program. The traits hold what is fixed about its files,
 * its commit rules and its messages; `kit::describe` joins them with the plugin type and the
 * function that finds the default roots.
 */
#include "providers/antigravity/descriptor.h"

#include "providers/antigravity/plugin.h"
#include "providers/antigravity/roots.h"

namespace zarvick::antigravity {
namespace {

constexpr EvidenceKind EVIDENCE_KINDS[] = {EvidenceKind::History, EvidenceKind::SessionEvent,
                                           EvidenceKind::SessionMarker};

// Passed below as a template argument, so everything in it must be known at compile time.
constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "antigravity_transcript_v2",
    .evidence_kinds = EVIDENCE_KINDS,
    // The usual check would take a conversation's two transcripts for a collision: see `check_stored_transcript`.
    .commit = {.checks_collision = false, .withdraws_same_path = true, .partial_fills_first_prompt = true},
    .partial = {.code = "ANTIGRAVITY_INCOMPLETE_TRANSCRIPT",
                .message = "Incomplete final record or compact truncation deferred; prior complete evidence retained"},
    .identity_changed = "ANTIGRAVITY_ID_MISMATCH: selected conversation changed",
};

}  // namespace

// Being `constinit`, it is ready before any dynamic initialization runs, whatever the order of the
// translation units.
constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.second_pair = {1, 1}, .environment_roots = default_roots});

}  // namespace zarvick::antigravity
