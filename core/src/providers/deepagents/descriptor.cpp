/*
 * Builds the DeepAgents source from the generic database support: PROMPTS and TIES go into TRAITS,
 * and kit::describe joins these with Plugin into DESCRIPTOR. TIES yields session ids with their
 * locators, from local presences and observations, and from catalog rows that have an event
 * located in "local" or "both".
 */
#include "providers/deepagents/descriptor.h"

#include "providers/deepagents/plugin.h"
#include "providers/kit/write/history.h"

namespace zarvick::deepagents {
namespace {

constexpr kit::PromptRule PROMPTS{.refreshes_project = false};

// A catalog row alone does not tie a session to its database.
constexpr std::string_view TIES = R"(
  SELECT session_id, raw_locator AS locator FROM session_presences WHERE source = ?1 AND location = 'local'
  UNION ALL SELECT session_id, raw_locator FROM session_observations WHERE source = ?1 AND location = 'local'
  UNION ALL SELECT session_id, raw_path FROM sessions s WHERE source = ?1 AND EXISTS(
    SELECT 1 FROM session_events e
    WHERE e.source = s.source AND e.session_id = s.session_id AND e.location IN ('local', 'both')))";

// The traits name DESCRIPTOR, which is itself built from them below; its declaration in the header
// makes this circle possible.
constexpr kit::DatabaseTraits TRAITS{
    .label = LABEL,
    .version_tag = "dcode_checkpoint_v1",
    .descriptor = DESCRIPTOR,
    .on_failure = kit::OnFailure::Count,
    .commit = {.checks_collision = false,
               .reorders = true,
               .guards = true,
               .clears_title = true,
               .history = kit::repair_history_by<PROMPTS>},
    .discovery = {"DeepAgents discovery skipped {}: {}", "all configured DeepAgents conversations are unreadable"},
    .inventory = {"DeepAgents fingerprint skipped {}: {}", "all configured DeepAgents fingerprints are unreadable"},
    .ties = TIES,
    .missing_session = "SESSION_SOURCE_MISMATCH: DeepAgents identity mismatch",
};

}  // namespace

// constinit has the compiler insist on constant initialization, so other static initializers can
// use the descriptor whatever their order.
constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .locator_roots = database_directories});

}  // namespace zarvick::deepagents
