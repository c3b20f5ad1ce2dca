/*
 * Loads the "sessions.json" of a directory into a map from transcript file name to index entry,
 * and caches the result. LegacySessionIndex::read hands each member to add, which decides the
 * entry that counts, and entry_of looks one up by the file name of a path. LegacyIndexCache::get
 * keeps one parsed index for each path and shares it for as long as the file's status stays equal.
 */
#include "providers/openclaw/legacy_index.h"

#include "base/path.h"
#include "base/text.h"
#include "json/parse.h"
#include "providers/kit/reading.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/format.h"

namespace zarvick::openclaw {
namespace {

constexpr uint64_t MAX_INDEX_BYTES = 256 << 20;

std::string transcript_name(const json::Value& fields, std::string_view session_id) {
  // Only the file name of "sessionFile" is used, so "/old/place/a.jsonl" describes the "a.jsonl"
  // in this directory. Without a usable name, the file is taken to be called after the session id.
  const auto named = file_name(trim(fields["sessionFile"].string().value_or("")));
  return named ? std::string(*named) : fmt::format("{}.jsonl", session_id);
}

}  // namespace

Result<LegacySessionIndex> LegacySessionIndex::read(const ProviderRoots& roots, std::string_view session_dir) {
  LegacySessionIndex index;
  const auto path = session_index_path(session_dir);
  const auto status = TRY(unless_not_found(stat_path(path)));
  if (!status) return index;
  TRY(kit::ensure_rooted(roots, SOURCE, path));
  if (status->size > MAX_INDEX_BYTES) return fail("OpenClaw session index exceeds {} bytes", MAX_INDEX_BYTES);

  auto document =
      TRY(as_invalid_record(json::parse(TRY(read_file(path, MAX_INDEX_BYTES))), "sessions.json is not JSON"));
  if (!document.is_object()) return LABEL.invalid_record("sessions.json is not an object");
  for (auto& [key, fields] : *document.object()) index.add(key, std::move(fields));
  return index;
}

void LegacySessionIndex::add(std::string session_key, json::Value fields) {
  const auto session_id = FIELDS.required_text(fields, "sessionId");
  // An entry without a session id is passed over and does not fail the rest of the index.
  if (!session_id) return;
  const auto [place, is_first] = by_file_name_.try_emplace(transcript_name(fields, *session_id));
  auto& entry = place->second;
  // Only a strictly later entry replaces the one in place: after 100, another 100 changes nothing
  // and 101 wins. A missing time compares below any number.
  if (is_first || fields["updatedAt"].integer() > entry.fields["updatedAt"].integer()) {
    entry = {std::move(session_key), std::move(fields)};
  }
}

const LegacyIndexEntry& LegacySessionIndex::entry_of(std::string_view transcript_path) const {
  const auto found = by_file_name_.find(file_name(transcript_path).value_or(""));
  // The reference points into this index, for the blank entry too, so it must not outlive the
  // index.
  return found == by_file_name_.end() ? blank_ : found->second;
}

Result<std::shared_ptr<const LegacySessionIndex>> LegacyIndexCache::get(const ProviderRoots& roots,
                                                                        std::string_view session_dir) {
  const auto path = session_index_path(session_dir);
  const auto status = TRY(unless_not_found(stat_path(path)));
  if (status && !status->is_regular()) return fail("{} is not a regular file", utf8_lossy(path));

  // Held during the parse as well, so threads that ask at once wait for one parse. The status was
  // taken before the read, so a file changed in between differs from it at the next call and is
  // read again.
  const std::lock_guard lock(mutex_);
  auto& cached = by_path_[path];
  // The test for an index is needed besides the status: without a file, the status is empty and
  // equals that of a new cache slot, which holds no index yet.
  if (!cached.index || cached.status != status) {
    auto index = TRY(LegacySessionIndex::read(roots, session_dir));
    cached = {status, std::make_shared<const LegacySessionIndex>(std::move(index))};
  }
  return cached.index;
}

}  // namespace zarvick::openclaw
