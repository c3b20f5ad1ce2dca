/*
 * Replays a journal segment on top of a session's snapshot. `replay_journal` cuts the segment into
 * lines, `Chain` checks that each line is intact and follows the one before, and `fold` then
 * applies it to the projection and the runtime. A record is checked before it is applied, and the
 * first failure ends the replay. The snapshot is moved into the projection meanwhile and returns
 * to the state only at the end, so a state whose replay has failed must not be used further.
 */
#include "providers/mistral_vibe/journal.h"

#include <optional>
#include <string>

#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"
#include "json/parse.h"
#include "providers/mistral_vibe/format.h"
#include "providers/mistral_vibe/projection.h"

namespace zarvick::mistral_vibe {
namespace {

constexpr std::string_view DIGEST_OPENING = R"(,"record_sha256":")";

constexpr std::string_view PROJECTION_TYPES[] = {"projection_delta", "session_relocated", "projection_advanced"};

// Records of these types are verified and counted, but change nothing in the state.
constexpr std::string_view BOOKKEEPING_TYPES[] = {"core_input",
                                                  "action_intent",
                                                  "action_result",
                                                  "receipt_failed",
                                                  "receipt_succeeded",
                                                  "command_reserved",
                                                  "callback_registered",
                                                  "callback_resolved",
                                                  "process_state_changed",
                                                  "process_operation_dispatched",
                                                  "process_notification_submitted"};

/// A record's digest is that of its line without the member that states it.
Result<std::string> record_digest(std::string_view line) {
  // The last match is taken, because the same text may occur earlier, inside a nested object.
  const auto halves = rsplit_once(line, DIGEST_OPENING);
  const auto rest = halves ? halves->second : "";
  TRY(require(rest.size() > DIGEST_DIGITS && rest[DIGEST_DIGITS] == '"', "INVALID_JOURNAL_DIGEST"));
  // Works on the bytes as written, since writing parsed JSON again could change them. For the line
  // {"a":1,"record_sha256":"..."} the hash covers {"a":1}.
  return Sha256().update(halves->first).update(rest.substr(DIGEST_DIGITS + 1)).hex_digest();
}

/// Reads records, and sees that each follows the one before.
class Chain {
 public:
  explicit Chain(uint64_t first_sequence) : sequence_(first_sequence) {}

  Result<json::Value> read(std::string_view line) {
    TRY(require(!line.empty(), "INVALID_JOURNAL: empty interior record"));
    TRY(require(sequence_.has_value(), "INVALID_SEQUENCE"));
    auto record = TRY(json::parse(line));
    auto digest = TRY(record_digest(line));
    TRY(require(record["record_sha256"].string() == digest, "JOURNAL_DIGEST_MISMATCH"));
    TRY(require(record["sequence"].unsigned_integer() == sequence_, "JOURNAL_SEQUENCE_GAP"));
    // The segment's first record must have no string here, as no earlier digest is known; after
    // that the two must be equal.
    TRY(require(record["previous_record_sha256"].string() == previous_digest_, "JOURNAL_CHAIN_MISMATCH"));
    // An overflow leaves the number absent, which fails only if another record follows.
    sequence_ = checked_add(*sequence_, 1);
    previous_digest_ = std::move(digest);
    return record;
  }

 private:
  std::optional<uint64_t> sequence_;
  std::optional<std::string> previous_digest_;
};

Result<void> fold(const json::Value& record, Projection& projection, SessionState& state) {
  const auto type = record["type"].string();
  if (!contains(PROJECTION_TYPES, type)) return require(contains(BOOKKEEPING_TYPES, type), "UNKNOWN_JOURNAL_RECORD");
  const auto& payload = record["payload"];
  const auto watermark = payload["watermark"].unsigned_integer();
  TRY(require(watermark.has_value(), "INVALID_WATERMARK"));
  // Equal watermarks are allowed: after 7, a record may carry 7 or 8 but not 6.
  TRY(require(*watermark >= state.watermark, "WATERMARK_REWIND"));
  state.watermark = *watermark;

  if (type == "projection_advanced") {
    // Drops what the earlier records have built and starts again from this record's own snapshot.
    projection = Projection(payload["snapshot"]);
    return {};
  }
  // `normalize` reads the session's working directory from this metadata. A relocation must carry
  // a delta as well, which is applied below.
  if (type == "session_relocated") state.runtime.set("session_metadata", payload["metadata"]);
  return projection.apply_delta(payload["delta"]);
}

}  // namespace

Result<uint64_t> replay_journal(std::string_view segment, uint64_t first_sequence, SessionState& state) {
  Projection projection(std::move(state.snapshot));
  Chain chain(first_sequence);
  uint64_t count = 0;
  while (const auto halves = split_once(segment, "\n")) {
    const auto record = TRY(chain.read(halves->first));
    TRY(fold(record, projection, state));
    segment = halves->second;
    ++count;
  }
  // What is left over has no line end, so its record may still be in the middle of being written.
  TRY(require(segment.empty(), "PARTIAL_JOURNAL: incomplete final record"));
  state.snapshot = std::move(projection).into_snapshot();
  return count;
}

}  // namespace zarvick::mistral_vibe
