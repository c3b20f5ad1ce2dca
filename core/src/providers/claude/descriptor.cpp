/*
 * Gathers what makes up the "claude" source into one constant that generic code can work from: its
 * identity, its transcript root, its connector and its hooks for sweep, catalog, hydration and
 * usage. The catalog hooks settle which of two transcripts owns a session and link correlations
 * after discovery.
 */
#include "providers/claude/descriptor.h"

#include "providers/claude/connector.h"
#include "providers/claude/hydrate.h"
#include "providers/claude/roots.h"
#include "providers/claude/session_row.h"
#include "providers/claude/sweep.h"
#include "providers/claude/usage.h"
#include "source/catalog.h"

namespace zarvick::claude {

namespace {

// Pairs two section names that differ in their version suffix, v3 before v4.
constexpr RetiredSection RETIRED_SECTIONS[] = {
    {"claude_sessions_v3", "claude_sessions_v4"},
};

/// Older versions could catalog a session under its subagent's transcript, which always gives way to the session's own.
Result<bool> subagent_transcript_yields(const OwnerContest& contest) {
  // True in one case of four: the stored path is a subagent's and the candidate is not. Two
  // subagent transcripts leave the stored one in place.
  return is_agent_transcript_name(contest.stored_path) && !is_agent_transcript_name(contest.candidate);
}

constexpr CatalogHooks CATALOG_HOOKS{.stored_file_yields = subagent_transcript_yields,
                                     .link_discovered = link_claude_remote_correlations};

}  // namespace

// constinit makes the compiler reject an initializer that would need to run at startup.
constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Sometimes,
                      .records_agent_type = true,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .resume_command = "claude --resume {}",
    .family_code = 1,
    .locator_roots = [](const ProviderRoots& roots) { return std::vector{projects_root(roots.home)}; },
    .connector = make_connector<Connector>,
    .sweep = &SWEEP_HOOKS,
    .catalog = &CATALOG_HOOKS,
    .hydrate = make_hydrate_adapter<Hydrator>,
    .usage = &USAGE,
    .retired_sections = RETIRED_SECTIONS,
};

}  // namespace zarvick::claude
