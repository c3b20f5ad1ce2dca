/*
 * Joins the plugin, its fixed traits and the functions for roots and usage into one constant
 * descriptor. The traits are a template argument, so they must be constant expressions.
 */
#include "providers/codebuddy/descriptor.h"

#include "providers/codebuddy/plugin.h"
#include "providers/codebuddy/roots.h"
#include "providers/codebuddy/usage.h"

namespace zarvick::codebuddy {
namespace {

// The tables that `protects` names are the ones that the shallow read consults before it describes
// a partial transcript afresh.
constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "codebuddy_jsonl_v1",
    .evidence_kinds = kit::MARKERS_THEN_CALLS,
    .commit = {.reorders = true, .withdraws_same_path = true, .clears_title = true, .partial_fills_first_prompt = true},
    .partial = {.in_sweep = kit::OnPartial::Skip,
                .protects = EVIDENCE_TABLES,
                .code = "CODEBUDDY_INCOMPLETE_TRANSCRIPT",
                .message = "Incomplete final record deferred; prior complete evidence retained"},
    .identity_changed = "CODEBUDDY_ID_MISMATCH: selected conversation changed",
};

}  // namespace

// With `constinit` it is ready before dynamic initialization, so static objects in other sources
// may use it.
constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::codebuddy
