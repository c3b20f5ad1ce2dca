/*
 * Parses the text of a git configuration file and matches git's path patterns. The parser joins
 * continued lines, remembers the latest section header and emits an entry for each setting under
 * it. The matcher works apart from that: it consumes the pattern token by token and carries along
 * the set of text prefixes matched so far.
 */
#include "project_identity/git_config_syntax.h"

#include "base/text.h"

namespace zarvick {
namespace {

// An odd number of backslashes at the end leaves one that escapes the line break; in an even
// number they escape each other. For a line of nothing but backslashes, the search gives npos,
// which wraps to 0 when 1 is added, so all are counted.
bool is_continued(std::string_view line) {
  const size_t backslashes = line.size() - (line.find_last_not_of('\\') + 1);
  return backslashes % 2 == 1;
}

std::vector<std::string> logical_lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (std::string_view line : split(text, "\n")) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.back() += line;
    if (is_continued(line)) {
      // Only the joining backslash goes, and the next line is appended directly: "a = b\" and "c"
      // become "a = bc".
      lines.back().pop_back();
    } else {
      lines.emplace_back();
    }
  }
  return lines;
}

bool is_section_name(std::string_view name) { return !name.empty() && all_alphanumeric_or(name, "-._"); }

/// An entry that has only its section filled in, from the text between the brackets.
GitConfigEntry parse_header(std::string_view header) {
  if (const auto quote = split_once(header, "\"")) {
    const std::string_view name = trim_end(quote->first);
    const TextView subsection = strip_suffix(quote->second, "\"");
    // There must be a blank between name and quote. Thus remote "origin" gives section remote and
    // subsection origin, whose case is kept. A header that fails here becomes a section name as a
    // whole, quotes included.
    if (subsection && name.size() < quote->first.size() && is_section_name(name)) {
      return {.section = ascii_lower(name), .subsection = owned(subsection)};
    }
  }
  return {.section = ascii_lower(header)};
}

char32_t unescape(char32_t character) {
  // Any other escaped character stands for itself, which covers the quote and the backslash.
  return character == 'b' ? U'\b' : character == 't' ? U'\t' : character == 'n' ? U'\n' : character;
}

std::string parse_value(std::string_view text) {
  std::string value;
  size_t pending_blanks = 0;
  const auto store = [&](char32_t character) {
    // Blanks are written only once a further character follows, so those at the end or before a
    // comment vanish. For "a  b  # c" the two inner blanks are kept and the value is "a  b".
    value.append(std::exchange(pending_blanks, 0), ' ');
    append_char(value, character);
  };
  for (bool quoted = false; !text.empty();) {
    const char32_t character = pop_char(text);
    if (character == '"') {
      quoted = !quoted;
    } else if (character == '\\') {
      if (!text.empty()) store(unescape(pop_char(text)));
    } else if (!quoted && (character == '#' || character == ';')) {
      break;
    } else if (!quoted && is_white_space(character)) {
      // Blanks before the first character are dropped. Quoted ones do not come here and are stored
      // as they are.
      if (!value.empty()) ++pending_blanks;
    } else {
      store(character);
    }
  }
  return value;
}

/// Which prefixes of the text, by length, the pattern so far matches.
using Matches = std::vector<bool>;

Matches after_one_byte(const Matches& before, std::string_view text, char wanted) {
  Matches after(before.size());
  for (size_t at = 0; at < text.size(); ++at) {
    // Slot n stands for the first n bytes, so a match moves from at to at + 1. Slot 0 becomes
    // false, since a byte has been consumed.
    after[at + 1] = before[at] && (wanted == '?' ? text[at] != '/' : text[at] == wanted);
  }
  return after;
}

// Works in place from left to right, so a slot just set carries the run further. On "a/b" from the
// start, "*" reaches lengths 0 and 1, and "**" reaches all four.
Matches after_run(Matches matches, std::string_view text, bool crosses_slashes) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (matches[at] && (crosses_slashes || text[at] != '/')) matches[at + 1] = true;
  }
  return matches;
}

Matches after_any_directories(const Matches& before, std::string_view text) {
  Matches after = after_one_byte(after_run(before, text, true), text, '/');
  for (size_t at = 0; at < after.size(); ++at) after[at] = after[at] || before[at];
  return after;
}

}  // namespace

std::vector<GitConfigEntry> parse_git_config(std::string_view text) {
  std::vector<GitConfigEntry> entries;
  std::optional<GitConfigEntry> header;
  for (const std::string& logical_line : logical_lines(text)) {
    const std::string_view line = trim_bytes(logical_line, " \t");
    if (line.starts_with('#') || line.starts_with(';')) continue;
    // Tested before the setting, because a subsection may itself contain "=". A setting before the
    // first header is dropped.
    if (line.starts_with('[') && line.ends_with(']')) {
      header = parse_header(trim(line.substr(1, line.size() - 2)));
    } else if (const auto setting = split_once(line, "="); header && setting && !is_blank(setting->first)) {
      entries.push_back(
          {header->section, header->subsection, ascii_lower(trim(setting->first)), parse_value(setting->second)});
    }
  }
  return entries;
}

bool git_wildmatch(std::string_view pattern, std::string_view text) {
  const auto take = [&](std::string_view token) {
    const TextView rest = strip_prefix(pattern, token);
    if (rest) pattern = *rest;
    return rest.has_value();
  };
  Matches matches(text.size() + 1);
  matches.front() = true;
  while (!pattern.empty()) {
    if (take("**/")) {
      matches = after_any_directories(matches, text);
    } else if (take("**")) {
      matches = after_run(std::move(matches), text, true);
    } else if (take("*")) {
      matches = after_run(std::move(matches), text, false);
    } else {
      matches = after_one_byte(matches, text, pattern.front());
      pattern.remove_prefix(1);
    }
  }
  return matches.back();
}

}  // namespace zarvick
