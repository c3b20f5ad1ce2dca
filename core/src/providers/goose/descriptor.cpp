/*
 * Binds the Goose plugin to the shared database machinery as one constant descriptor. The prompt
 * rule feeds the history repair in TRAITS, and TRAITS and Plugin are the template arguments from
 * which kit::describe builds DESCRIPTOR.
 */
#include "providers/goose/descriptor.h"

#include "providers/goose/plugin.h"

namespace zarvick::goose {
namespace {

constexpr kit::PromptRule PROMPTS{.place = place_of_block};

// Can name DESCRIPTOR before its definition below because the header declares it.
constexpr kit::DatabaseTraits TRAITS{
    .label = LABEL,
    .version_tag = "goose_schema17_v1",
    .descriptor = DESCRIPTOR,
    .on_failure = kit::OnFailure::Report,
    .commit = {.checks_collision = false,
               .reorders = true,
               .guards = true,
               .clears_title = true,
               .history = kit::repair_history_by<PROMPTS>},
    .missing_session = "SESSION_SOURCE_MISMATCH: Goose session not in this database",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.second_pair = {2, 1}, .environment_roots = default_roots});

}  // namespace zarvick::goose
