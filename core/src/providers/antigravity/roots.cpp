/*
 * Leads from a conversation's directory to its transcript, and from a transcript to its session
 * id. `find_transcript` serves discovery and `preferred_transcript` serves later reads; both
 * favour the full transcript, so they agree on the file. `session_id_of` uses only the root and
 * the conversation's name, which gives both transcripts one id, and `check_stored_transcript` lets
 * a session pass between the two.
 */
#include "providers/antigravity/roots.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "ingest/catalog_owner.h"
#include "providers/antigravity/format.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/native_rows.h"

namespace zarvick::antigravity {
namespace {

constexpr std::string_view GENERATED_DIRECTORY = ".system_generated";
constexpr std::string_view LOGS_DIRECTORY = "logs";

// Looks at the file name alone; `session_id_of` checks the directories.
bool is_transcript(std::string_view path) { return is_one_of(file_name(path), {COMPACT_TRANSCRIPT, FULL_TRANSCRIPT}); }

std::string_view directory_of(std::string_view path) { return parent_path(path).value_or(""); }

}  // namespace

PluginRoots default_roots(const Home& home) {
  PluginRoots found;
  for (const auto product : {"antigravity", "antigravity-cli", "antigravity-ide"}) {
    found.roots.push_back(join_path(home.path, ".gemini", product, "brain"));
  }
  return found;
}

Result<std::optional<DiscoveryCandidate>> find_transcript(const ProviderRoots& roots, std::string_view conversation) {
  for (const auto name : {FULL_TRANSCRIPT, COMPACT_TRANSCRIPT}) {
    const auto path = join_path(conversation, GENERATED_DIRECTORY, LOGS_DIRECTORY, name);
    // Only a missing file leads on to the compact transcript. A full one that exists but is
    // refused below ends the search with its error.
    if (!TRY(kit::entry_exists(path))) continue;
    TRY(kit::ensure_rooted(roots, SOURCE, path));
    // Of the path itself: the candidate's locator reads each byte that is no UTF-8 as U+FFFD, which would pass.
    TRY(session_id_of(roots, path));
    return TRY(kit::file_candidate(SOURCE, path));
  }
  return std::nullopt;
}

Result<std::string> preferred_transcript(const ProviderRoots& roots, std::string_view locator) {
  // The locator comes from the caller, so it is checked against the roots before the disk is asked
  // about its neighbours.
  TRY(kit::ensure_rooted(roots, SOURCE, locator));
  if (!is_transcript(locator)) return LABEL.fail("INVALID_PATH: not a transcript");
  auto full = join_path(directory_of(locator), FULL_TRANSCRIPT);
  // As discovery chooses: the full transcript whenever it is there.
  if (!TRY(kit::entry_exists(full))) return std::string(locator);
  // The full transcript is an entry of its own, about which the check of the locator says nothing.
  TRY(kit::ensure_rooted(roots, SOURCE, full));
  return full;
}

Result<std::string> session_id_of(const ProviderRoots& roots, std::string_view transcript) {
  // Where one root lies inside another, the deeper one counts, so that the names left over begin
  // with the conversation.
  const auto place = kit::split_at_root(roots, SOURCE, transcript, kit::RootChoice::Deepest);
  if (!place) return LABEL.fail("INVALID_PATH: outside brain roots");
  // This tests only the depth, so that a path of the wrong length gets a different message from
  // one with the wrong directories. For abc/.system_generated/logs/transcript.jsonl the four names
  // match and the conversation is abc.
  if (!place->matches({"*", "*", "*", "*"})) {
    return LABEL.fail("INVALID_PATH: expected conversation/.system_generated/logs/transcript JSONL");
  }
  if (!place->matches({"*", GENERATED_DIRECTORY, LOGS_DIRECTORY, "*"})) {
    return LABEL.fail("INVALID_PATH: invalid transcript directory");
  }
  const auto conversation = place->names.front();
  if (!is_valid_utf8(conversation)) return LABEL.fail("INVALID_PATH: non-UTF8 conversation ID");
  // The home directory is stripped first, so bytes in it that are no UTF-8 do not matter; in the
  // rest of the root they do.
  if (!is_valid_utf8(strip_path_prefix(place->root, roots.home.path).value_or(place->root))) {
    return LABEL.fail("INVALID_PATH: non-UTF8 root");
  }
  // The root's label keeps conversations of the same name under different roots apart.
  return fmt::format("{}:{}", kit::hashed_root_label(kit::portable_root_text(roots, place->root)), conversation);
}

Result<void> check_stored_transcript(sql::Connection& store, std::string_view session_id, std::string_view transcript) {
  const auto stored = TRY(stored_session_raw_path(store, {SOURCE, session_id}));
  // A session not yet stored passes. So does one stored as transcript.jsonl and now read as
  // transcript_full.jsonl in the same directory; any other stored path goes through the usual
  // collision check.
  if (!stored || (is_transcript(*stored) && paths_equal(directory_of(*stored), directory_of(transcript)))) return {};
  return kit::check_native_id_collision(store, LABEL, session_id, transcript);
}

}  // namespace zarvick::antigravity
