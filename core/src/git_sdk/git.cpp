#include "git_sdk/git.h"

#include "base/number.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"

namespace zarvick {
namespace {

// What would have git run a program of the repository's choosing while it answers: the file-system monitor, which
// even a diff of two commits starts, and the signature check that showing a signed commit may make.
constexpr std::string_view WITHOUT_REPOSITORY_COMMANDS[] = {"-c", "core.fsmonitor=false", "-c",
                                                            "log.showSignature=false"};

std::optional<NumstatEntry> parse_numstat_line(std::string_view line) {
  const auto fields = split(line, "\t");
  if (fields.size() < 3) return std::nullopt;
  return NumstatEntry{parse_integer<int64_t>(fields[0]), parse_integer<int64_t>(fields[1]), std::string(fields[2])};
}

Result<int64_t> parse_seconds(std::string_view text) {
  if (const auto seconds = parse_integer<int64_t>(text)) return *seconds;
  if (text.empty()) return fail("cannot parse integer from empty string");
  const bool negative = text.starts_with('-');
  const std::string_view digits = text.substr(negative || text.starts_with('+') ? 1 : 0);
  if (digits.empty() || !all_bytes(digits, is_ascii_digit)) return fail("invalid digit found in string");
  return fail("number too {} to fit in target type", negative ? "small" : "large");
}

}  // namespace

Result<std::string> run_git(const std::string& directory, std::vector<std::string> arguments) {
  const std::string shown = join(arguments, " ");
  arguments.insert(arguments.begin(), std::begin(WITHOUT_REPOSITORY_COMMANDS), std::end(WITHOUT_REPOSITORY_COMMANDS));
  arguments.insert(arguments.begin(), "git");
  const Command command{.arguments = std::move(arguments), .directory = directory};
  const CommandOutput output = TRY(with_context(run_command(command), "running git {}", shown));
  if (!output.succeeded()) return fail("git {} failed: {}", shown, trim(utf8_lossy(output.err)));
  return utf8_lossy(output.out);
}

Result<std::string> ask_git(const std::string& directory, std::vector<std::string> arguments) {
  return std::string(trim(TRY(run_git(directory, std::move(arguments)))));
}

Result<std::string> git_toplevel(const std::string& directory) {
  return ask_git(directory, {"rev-parse", "--show-toplevel"});
}

Result<std::string> git_path(const std::string& directory, const std::string& name) {
  return join_path(directory, TRY(ask_git(directory, {"rev-parse", "--git-path", name})));
}

std::optional<std::string> git_current_branch(const std::string& directory) {
  auto branch = ok(ask_git(directory, {"rev-parse", "--abbrev-ref", "HEAD"}));
  return is_one_of(branch, {"", "HEAD"}) ? std::nullopt : branch;
}

Result<int64_t> git_commit_time_ms(const std::string& directory, const std::string& commit) {
  const std::string seconds = TRY(ask_git(directory, {"show", "-s", "--format=%ct", commit}));
  return saturating_mul(TRY(parse_seconds(seconds)), 1000);
}

Result<std::vector<std::string>> git_changed_files(const std::string& directory, const std::string& commit) {
  const std::string output =
      TRY(run_git(directory, {"diff-tree", "--root", "--no-commit-id", "--name-only", "-r", commit}));
  std::vector<std::string> files;
  for (const std::string_view line : split_lines(output)) {
    if (const TextView file = trimmed_non_empty(line)) files.emplace_back(*file);
  }
  return files;
}

Result<std::vector<NumstatEntry>> git_numstat(const std::string& directory, const std::string& commit) {
  const std::string output =
      TRY(run_git(directory, {"diff-tree", "--root", "--numstat", "--no-commit-id", "-r", commit}));
  std::vector<NumstatEntry> entries;
  for (const std::string_view line : split_lines(output)) {
    if (auto entry = parse_numstat_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace zarvick
