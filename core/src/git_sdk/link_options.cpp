/*
 * Turns JSON text into link options and finds the one source that a session belongs to. Parsing
 * checks the shape first, then repeated keys, and leaves the fields themselves to `json::read`.
 * Resolving rejects unusable session ids before it opens the store, then looks the id up in both
 * sessions and history.
 */
#include "git_sdk/link_options.h"

#include "base/text.h"
#include "store/open.h"

namespace zarvick {
namespace {

constexpr std::string_view KEYS[] = {"repo", "sessionId", "source", "dbPath", "prUrl"};
constexpr size_t FIELD_COUNT = std::size(KEYS);

Result<GitLinkOptions> read_options(const json::Value& value) {
  if (!value.is_object() && !value.is_array()) return json::detail::invalid_type(value, "struct GitLinkOptions");
  if (value.items().size() > FIELD_COUNT) return fail("trailing characters");
  if (value.is_array() && value.items().size() < FIELD_COUNT) {
    return fail("invalid length {}, expected struct GitLinkOptions with {} elements", value.items().size(),
                FIELD_COUNT);
  }
  // The first repeated key in the order of `KEYS` is reported, not the first in the text.
  for (const std::string_view key : KEYS) {
    if (value.is_object() && value.object()->repeats(key)) return fail("duplicate field `{}`", key);
  }
  return json::read<GitLinkOptions>(value);
}

}  // namespace

Result<GitLinkOptions> parse_git_link_options(std::string_view text) {
  // A syntax error leaves here with its own message; only errors from `read_options` get the
  // position added below.
  auto options = read_options(TRY(json::parse(text)));
  if (options) return options;
  // The fields are checked once the whole value has been read, so that is where reading stopped.
  const auto lines = split(trim_end(text), "\n");
  return fail("{} at line {} column {}", options.error(), lines.size(), lines.back().size());
}

Result<std::string> resolve_link_session(const GitLinkOptions& options) {
  if (is_blank(options.session_id)) return fail("sessionId must not be empty");
  // A note holds one session a line, so such an id could never be found in it again.
  if (options.session_id.find_first_of("\r\n") != std::string::npos) {
    return fail("sessionId must not hold a line break, which a git note cannot keep");
  }
  auto store = TRY(open_store(options.db_path));
  // UNION drops duplicates, so a source that has the session in both tables counts once and the
  // single-source test below still holds.
  const auto sources = TRY(store.all<std::string>(
      "SELECT source FROM sessions WHERE session_id = ?1 UNION SELECT source FROM history WHERE session_id = ?1",
      options.session_id));
  if (options.source) {
    if (contains(sources, *options.source)) return *options.source;
    return fail("session not found for requested source; sync or hydrate it first");
  }
  if (sources.size() == 1) return sources.front();
  return fail("session must exist with exactly one source; sync first or pass source explicitly");
}

}  // namespace zarvick
