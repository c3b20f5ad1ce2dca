/*
 * Cuts a patch into one section per file in a single pass over its lines. split_patch_by_file
 * first settles which of two header styles the whole text uses, then hands each line to Sections,
 * which either opens a section there or stretches the open one over it. The sections are views, so
 * the patch text must outlive them.
 */
#include "providers/cursor/patch.h"

#include <algorithm>
#include <span>

#include "base/text.h"

namespace zarvick::cursor {
namespace {

using Lines = std::span<const std::string_view>;

constexpr std::string_view FILE_HEADERS[] = {"*** Update File: ", "*** Delete File: ", "*** Add File: "};

TextView file_header_path(std::string_view line) {
  for (const std::string_view header : FILE_HEADERS) {
    if (const TextView path = strip_prefix(line, header)) return trim(*path);
  }
  return std::nullopt;
}

/// Of a line that begins with "--- " or "+++ ".
TextView diff_header_path(std::string_view line) {
  std::string_view path = trim(line.substr(4));
  // A tab and a time may follow the path: "--- a/src/x.c" with such a tail gives "src/x.c".
  path = trim(path.substr(0, path.find('\t')));
  if (path.starts_with("a/") || path.starts_with("b/")) path.remove_prefix(2);
  return path == "/dev/null" ? std::nullopt : non_empty(path);
}

/// Inside a hunk, a removed "-- x" before an added "++ y" looks the same; only a new hunk after them tells a header.
bool starts_with_diff_header(Lines lines, bool in_hunk) {
  if (lines.size() < 2 || !lines[0].starts_with("--- ") || !lines[1].starts_with("+++ ")) return false;
  return !in_hunk || (lines.size() > 2 && lines[2].starts_with("@@"));
}

class Sections {
 public:
  /// Ends the open section. With a path, `line` begins the next.
  void begin(TextView path, std::string_view line) {
    is_open_ = path.has_value();
    in_hunk_ = false;
    if (path) sections_.push_back({*path, line});
  }

  void add(std::string_view line) {
    in_hunk_ |= line.starts_with("@@");
    // The lines are views into one buffer, in order, so moving the end also takes in the line
    // feeds between them, without a copy.
    if (is_open_) sections_.back().text = {sections_.back().text.begin(), line.end()};
  }

  bool in_hunk() const { return in_hunk_; }
  std::vector<PatchSection> finish() && { return std::move(sections_); }

 private:
  std::vector<PatchSection> sections_;
  bool is_open_ = false;
  bool in_hunk_ = false;
};

}  // namespace

std::vector<PatchSection> split_patch_by_file(std::string_view patch) {
  const auto lines = split(strip_suffix(patch, "\n").value_or(patch), "\n");
  // One "*** " file header anywhere turns diff headers off, so "--- " lines in such a patch stay
  // content.
  const bool is_diff =
      std::ranges::none_of(lines, [](std::string_view line) { return file_header_path(line).has_value(); });
  Sections sections;
  for (Lines rest = lines; !rest.empty(); rest = rest.subspan(1)) {
    const std::string_view line = rest.front();
    if (const TextView path = non_empty(file_header_path(line))) {
      sections.begin(path, line);
    } else if (is_diff && starts_with_diff_header(rest, sections.in_hunk())) {
      // The new path wins. A deleted file has "/dev/null" there and is named by its old path.
      sections.begin(first_present(diff_header_path(rest[1]), diff_header_path(line)), line);
    } else if (trim_end(line) == "*** End Patch") {
      sections.begin(std::nullopt, line);
    } else {
      sections.add(line);
    }
  }
  return std::move(sections).finish();
}

}  // namespace zarvick::cursor
