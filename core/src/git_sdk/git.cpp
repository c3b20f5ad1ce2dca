#include "git_sdk/git.h"

#include "base/number.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"

namespace zarvick {
namespace {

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

Result<Git> Git::at_toplevel_of(std::string_view directory) {
  return Git(TRY(Git(directory).ask({"rev-parse", "--show-toplevel"})));
}

Result<std::string> Git::run(std::vector<std::string> arguments) const {
  const std::string shown = join(arguments, " ");
  arguments.insert(arguments.begin(), "git");
  const Command command{.arguments = std::move(arguments), .directory = directory_};
  const CommandOutput output = TRY(with_context(run_command(command), "running git {}", shown));
  if (!output.succeeded()) return fail("git {} failed: {}", shown, trim(utf8_lossy(output.err)));
  return utf8_lossy(output.out);
}

Result<std::string> Git::ask(std::vector<std::string> arguments) const {
  return std::string(trim(TRY(run(std::move(arguments)))));
}

Result<std::string> Git::ask_path(std::vector<std::string> arguments) const {
  return join_path(directory_, TRY(ask(std::move(arguments))));
}

std::optional<std::string> Git::current_branch() const {
  auto branch = ok(ask({"rev-parse", "--abbrev-ref", "HEAD"}));
  return is_one_of(branch, {"", "HEAD"}) ? std::nullopt : branch;
}

Result<int64_t> Git::commit_time_ms(const std::string& commit) const {
  const std::string seconds = TRY(ask({"show", "-s", "--format=%ct", commit}));
  return saturating_mul(TRY(parse_seconds(seconds)), 1000);
}

Result<std::vector<std::string>> Git::changed_files(const std::string& commit) const {
  const std::string output = TRY(run({"diff-tree", "--root", "--no-commit-id", "--name-only", "-r", commit}));
  std::vector<std::string> files;
  for (const std::string_view line : split_lines(output)) {
    if (const TextView file = trimmed_non_empty(line)) files.emplace_back(*file);
  }
  return files;
}

Result<std::vector<NumstatEntry>> Git::numstat(const std::string& commit) const {
  const std::string output = TRY(run({"diff-tree", "--root", "--numstat", "--no-commit-id", "-r", commit}));
  std::vector<NumstatEntry> entries;
  for (const std::string_view line : split_lines(output)) {
    if (auto entry = parse_numstat_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace zarvick
