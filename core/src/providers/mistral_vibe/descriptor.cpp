/*
 * Ties the plugin, its traits and its default roots into one descriptor, which `constinit` has
 * ready before any dynamic initialisation runs, so static initialisers elsewhere can read it.
 */
#include "providers/mistral_vibe/descriptor.h"

#include "providers/mistral_vibe/plugin.h"
#include "providers/mistral_vibe/roots.h"

namespace zarvick::mistral_vibe {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "mistral_vibe_unified_v1_minor9_v1",
    .evidence_kinds = kit::MARKERS_THEN_CALLS,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true, .counts_known_prompts = true},
    .identity_changed = "VIBE_ID_MISMATCH",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.alias = "vibe", .environment_roots = default_roots});

}  // namespace zarvick::mistral_vibe
