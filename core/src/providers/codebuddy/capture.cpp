/*
 * Reads one whole transcript and turns it into a snapshot for normalizing. The path is resolved
 * first, then the bytes are parsed, the records are checked against the file name, and the active
 * branch is chosen. The payload holds all records together with the positions of that branch, so
 * the two must stay in the same order.
 */
#include <algorithm>

#include "base/hash.h"
#include "base/path.h"
#include "json/write.h"
#include "providers/codebuddy/lane.h"
#include "providers/codebuddy/plugin.h"
#include "providers/codebuddy/roots.h"
#include "providers/kit/reading.h"

namespace zarvick::codebuddy {
namespace {

Result<void> check_conversation(Records records, std::string_view path) {
  if (std::ranges::none_of(records, [](const json::Value& record) { return record["type"] == "message"; })) {
    return LABEL.invalid_record("no complete messages");
  }
  const auto native_id = file_stem(path);
  if (!native_id || !is_valid_utf8(*native_id)) return LABEL.fail("INVALID_PATH: invalid session ID");
  for (const auto& record : records) {
    // A record without a `sessionId` passes. One whose `sessionId` is not a string fails like a
    // wrong id, because it then compares as empty against the file's name.
    if (const auto& owner = record["sessionId"]; owner.is_present() && owner.string() != native_id) {
      return LABEL.fail("ID_MISMATCH: record belongs to another session");
    }
    if (!is_known_record(record)) return LABEL.fail("UNSUPPORTED_REPLAY: unrecognized native control fact");
  }
  return {};
}

}  // namespace

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto path = TRY(resolve_transcript(roots, locator));
  const auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, path));
  auto transcript = TRY(parse_transcript(bytes));
  TRY(check_conversation(transcript.records, path));
  const auto lane = TRY(active_lane(transcript.records));
  const auto session_id = TRY(check_path(roots, path));
  if (!is_valid_utf8(path)) return LABEL.fail("INVALID_PATH: not UTF-8");

  // Counted before the records are moved into the payload, which leaves the vector without its
  // contents.
  const size_t count = transcript.records.size();
  json::Object payload{
      {"active", json::array_of(lane)}, {"partial", transcript.partial}, {"path", path}, {"sid", session_id}};
  payload.set("rows", std::move(transcript.records));
  // The digest covers the raw bytes, so a change to any byte of the transcript gives a new
  // fingerprint.
  return ProviderSnapshot{.fingerprint = json::fingerprint(json::Array{session_id, sha256_hex(bytes)}),
                          .files = {path},
                          .payload = std::move(payload),
                          .bytes = bytes.size(),
                          .records = count};
}

}  // namespace zarvick::codebuddy
