/*
 * Ties a session to the commit at HEAD in two places, a row in the store and a line in a git note.
 * The options are first resolved to a source, a repository root and a commit hash, and both
 * records are built from these. A failing step ends the run, so the note is touched only once the
 * row is stored.
 */
#include "git_sdk/link.h"

#include "base/text.h"
#include "base/time.h"
#include "git_sdk/git.h"
#include "git_sdk/pr_url.h"
#include "store/open.h"

namespace zarvick {
namespace {

// Without a URL the object has no `github_pr`, which the upsert in `store_link` tests for. The URL
// is kept as given, while the id comes from its normalized form.
Result<std::string> evidence_json(int64_t commit_time_ms, const std::optional<std::string>& pr_url) {
  json::Object evidence{{"commit_time_ms", commit_time_ms}};
  if (pr_url) {
    const std::string id = TRY(check_pr_url(*pr_url));
    evidence.set("github_pr", json::Object{{"id", id}, {"system", "github"}, {"url", *pr_url}});
  }
  return json::to_text(json::Value(std::move(evidence)));
}

Result<void> store_link(const GitLinkOptions& options, std::string_view source, const std::string& repo,
                        const std::string& commit) {
  const auto branch = git_current_branch(repo);
  const int64_t commit_time_ms = TRY(git_commit_time_ms(repo, commit));
  const std::string files = json::to_text(TRY(git_changed_files(repo, commit)));
  const std::string numstat = json::to_text(TRY(git_numstat(repo, commit)));
  const std::string evidence = TRY(evidence_json(commit_time_ms, options.pr_url));
  auto store = TRY(open_store(options.db_path));
  // Linking again without a URL extracts NULL and updates nothing, and the same evidence again is
  // no change either. Only `evidence_json` is ever updated, so branch, file lists and
  // `created_at_ms` stay as first stored.
  return store.execute(
      "INSERT INTO session_commit_links (source, session_id, repo, branch, commit_sha, note_ref, match_method, "
      "confidence, files_json, numstat_json, evidence_json, created_at_ms) "
      "VALUES (?, ?, ?, ?, ?, 'refs/notes/zarvick', 'explicit_session', 1, ?, ?, ?, ?) "
      // A link made again keeps its first facts, but a pull request named now replaces the one it had.
      "ON CONFLICT(source, session_id, commit_sha, match_method) DO UPDATE SET evidence_json = excluded.evidence_json "
      "WHERE json_extract(excluded.evidence_json, '$.github_pr') IS NOT NULL "
      "AND evidence_json IS NOT excluded.evidence_json",
      source, options.session_id, repo, branch, commit, files, numstat, evidence, current_time_ms());
}

// Compares whole lines, so a session id "12" is not taken as present because "123" is.
bool note_has_line(std::string_view note, std::string_view line) { return contains(split_lines(note), line); }

Result<void> add_note_line(const std::string& repo, const std::string& commit, const std::string& line) {
  // Showing fails for a commit that has no note yet.
  const std::string note = run_git(repo, {"notes", "--ref=zarvick", "show", commit}).value_or("");
  if (!note_has_line(note, line)) TRY(run_git(repo, {"notes", "--ref=zarvick", "append", "-m", line, commit}));
  return {};
}

}  // namespace

Result<std::string> link_session_commit(const GitLinkOptions& options) {
  const std::string source = TRY(resolve_link_session(options));
  const std::string repo = TRY(git_toplevel(options.repo));
  // `^{commit}` with `--verify` fails when HEAD names no commit yet. The hash is read once, so row
  // and note agree even if HEAD moves meanwhile.
  const std::string commit = TRY(ask_git(repo, {"rev-parse", "--verify", "HEAD^{commit}"}));
  TRY(store_link(options, source, repo, commit));
  TRY(add_note_line(repo, commit, fmt::format("zarvick:{}:{}", source, options.session_id)));
  return commit;
}

}  // namespace zarvick
