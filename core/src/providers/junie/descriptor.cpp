/*
 * Builds the Junie descriptor at compile time from the plugin type, a set of traits and the
 * default roots. The traits decide how a journal with an unfinished last event is treated: a sweep
 * skips it, so rows already stored are not replaced by a shorter version.
 */
#include "providers/junie/descriptor.h"

#include "providers/junie/plugin.h"
#include "providers/junie/roots.h"

namespace zarvick::junie {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "junie_3110_7_v1",
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true},
    .partial = {.in_sweep = kit::OnPartial::Skip,
                .code = "JUNIE_INCOMPLETE_JOURNAL",
                .message = "Incomplete final event; replacement deferred until the journal is complete"},
    .identity_changed = "JUNIE_ID_MISMATCH: selected session changed",
};

}  // namespace

// Constant initialization lets code that runs during static initialization use the descriptor
// without depending on the order of files.
constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.second_pair = {2, 1}, .environment_roots = default_roots});

}  // namespace zarvick::junie
