/*
 * Finds the transcript root and turns a transcript's path into its session id. check_path holds a
 * path to the shape project/name.jsonl, and resolve_transcript runs the same check for its errors
 * alone, dropping the id, before it resolves links.
 */
#include "providers/codebuddy/roots.h"

#include "base/file.h"
#include "base/hash.h"
#include "base/path.h"
#include "base/text.h"
#include "json/write.h"
#include "providers/codebuddy/format.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"

namespace zarvick::codebuddy {

PluginRoots default_roots(const Home& home) {
  const auto base = home.env_or_home_relative("CODEBUDDY_CONFIG_DIR", ".codebuddy");
  return kit::absolute_roots({join_path(base, "projects")}, "CODEBUDDY_INVALID_ROOT");
}

Result<std::string> check_path(const ProviderRoots& roots, std::string_view path) {
  const auto rooted = kit::split_at_root(roots, SOURCE, path, kit::RootChoice::Deepest);
  if (!rooted) return LABEL.fail("INVALID_PATH: outside projects roots");
  if (!rooted->matches({"*", "*"})) return LABEL.fail("INVALID_PATH: expected project/session.jsonl");
  if (file_extension(path) != "jsonl") return LABEL.fail("INVALID_PATH: not JSONL");
  const auto stem = if_valid_utf8(non_empty(file_stem(path)));
  if (!stem) return LABEL.fail("INVALID_PATH: invalid session ID");
  // Hashed as a JSON array, so that the border between root and project counts: "a" with "bc" and
  // "ab" with "c" give different digests, where joined text would give the same.
  const json::Array project{kit::portable_root_text(roots, rooted->root), utf8_lossy(rooted->names.front())};
  return fmt::format("project:{}:{}", sha256_hex(json::to_text(project)), *stem);
}

Result<std::string> resolve_transcript(const ProviderRoots& roots, std::string_view locator) {
  TRY(kit::ensure_rooted(roots, SOURCE, locator));
  TRY(check_path(roots, locator));
  return canonical_path(locator);
}

}  // namespace zarvick::codebuddy
