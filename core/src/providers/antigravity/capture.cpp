/*
 * Takes a snapshot of one whole transcript for `normalize` to read later. The locator is first
 * resolved to the transcript preferred in its directory; that file's bytes are parsed and checked,
 * and the session id comes from its path. The first step that fails ends the capture with its
 * error.
 */
#include <algorithm>

#include "base/hash.h"
#include "base/path.h"
#include "json/write.h"
#include "providers/antigravity/plugin.h"
#include "providers/antigravity/roots.h"
#include "providers/kit/reading.h"

namespace zarvick::antigravity {
namespace {

/// Whether more is to come of the transcript or of one of its steps. Fails for one that cannot be stored at all.
Result<bool> is_partial(const kit::Jsonl& transcript, std::string_view path) {
  const auto steps = TRY(read_steps(transcript.records));
  if (steps.empty()) return LABEL.invalid_record("no complete steps");
  // Truncation is an error in the full transcript only. In a compact one a truncated step counts
  // as open, so the result is merely partial.
  if (file_name(path) == FULL_TRANSCRIPT && std::ranges::any_of(steps, &Step::is_truncated)) {
    return LABEL.invalid_record("full transcript declares truncation");
  }
  return transcript.partial || std::ranges::any_of(steps, &Step::is_open);
}

}  // namespace

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto path = TRY(preferred_transcript(roots, locator));
  const auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, path));
  auto transcript = TRY(parse_transcript(bytes));
  const bool partial = TRY(is_partial(transcript, path));
  const auto session_id = TRY(session_id_of(roots, path));

  // Counted before the records are moved into the payload.
  const size_t count = transcript.records.size();
  json::Object payload{{"sid", session_id}, {"path", path}, {"partial", partial}};
  payload.set("rows", std::move(transcript.records));
  // The file name is part of the fingerprint, so equal bytes in the compact and the full
  // transcript still give two different fingerprints.
  return ProviderSnapshot{.fingerprint = json::fingerprint(json::Array{session_id, file_name(path), sha256_hex(bytes)}),
                          .files = {path},
                          .payload = std::move(payload),
                          .bytes = bytes.size(),
                          .records = count};
}

}  // namespace zarvick::antigravity
