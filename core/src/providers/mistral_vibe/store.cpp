/*
 * Reads one session from files that vouch for each other by digest: CURRENT names a generation and
 * its manifest's digest, and the manifest gives those of the checkpoint, the two state files and
 * their chunks. The journal is then replayed over the state. CURRENT and the journal have no
 * digest to check, so both are read again at the end and compared. `read_store` wraps such an
 * attempt in a retry, and each attempt gets a fresh `StoreReader` because the capture builds up
 * inside it.
 */
#include "providers/mistral_vibe/store.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "base/hash.h"
#include "base/path.h"
#include "base/text.h"
#include "json/parse.h"
#include "json/value.h"
#include "providers/mistral_vibe/format.h"
#include "providers/mistral_vibe/journal.h"
#include "providers/mistral_vibe/roots.h"

namespace zarvick::mistral_vibe {
namespace {

// The length is exact: generation 42 must be written with its leading zeros, as 0000000000000042.
constexpr size_t GENERATION_DIGITS = 16;
// Applies to each reference's list by itself, not to the session as a whole.
constexpr size_t MAX_CHUNKS = 4096;
// Includes the first attempt, so a session is read again at most once.
constexpr int MAX_ATTEMPTS = 2;
constexpr std::string_view CONCURRENT_WRITE = "CONCURRENT_WRITE";

// The text later becomes part of a chunk's file name, so the check for hex digits also keeps path
// separators out of that name.
Result<std::string_view> required_digest(const json::Value& digest) {
  const auto text = digest.string();
  TRY(require(text.has_value(), "INVALID_DIGEST: missing digest"));
  TRY(require(text->size() == DIGEST_DIGITS && all_bytes(*text, is_ascii_hex_digit), "INVALID_DIGEST"));
  return *text;
}

/// A document is one JSON value and a line feed, which its digest leaves out.
Result<json::Value> parse_document(std::string_view bytes, TextView digest = std::nullopt) {
  const auto body = strip_suffix(bytes, "\n");
  TRY(require(body.has_value(), "INVALID_DOCUMENT: no final newline"));
  // Only CURRENT is parsed without a digest. For the others the bytes are checked before they are
  // parsed, and for a file of `{}` and a line feed the digest covers just the two braces.
  TRY(require(!digest || sha256_hex(*body) == digest, "DIGEST_MISMATCH"));
  return json::parse(*body);
}

/// The digests of the chunks that a manifest's reference lists, if any.
Result<std::span<const json::Value>> listed_chunks(const json::Value& reference) {
  const auto& digests = reference["chunks"];
  TRY(require(digests.is_array() || !digests.has_value(), "INVALID_CHUNKS: missing chunk list"));
  // The count is checked before the first chunk is opened, so an oversized list costs no file
  // reads.
  TRY(require(digests.items().size() <= MAX_CHUNKS, "TOO_MANY_CHUNKS"));
  return digests.items();
}

// The pointer's next sequence decides which journal is read. The manifest's path and first
// sequence must both agree with it, and the caller builds the path from the returned number rather
// than taking the manifest's text.
Result<uint64_t> first_sequence_of(const json::Value& segment, const json::Value& pointer) {
  const auto path = TRY(required_text(segment, "path"));
  const auto sequence = next_sequence(pointer);
  TRY(require(sequence.has_value(), "INVALID_SEQUENCE"));
  TRY(require(path == segment_path(*sequence), "INVALID_JOURNAL_PATH"));
  TRY(require(segment["first_sequence"].unsigned_integer() == sequence, "INVALID_JOURNAL_FIRST_SEQUENCE"));
  return *sequence;
}

/// One attempt at reading a session.
class StoreReader {
 public:
  StoreReader(const ProviderRoots& roots, std::string_view pointer_path, SessionLocator session)
      : roots_(roots), pointer_path_(pointer_path), session_(std::move(session)) {}

  // The steps depend on their order: `open_generation` sets the directory that the later reads
  // use, and the journal can only be replayed over a state that is already loaded. It consumes the
  // reader, since `finish` moves the capture out.
  Result<ProviderSnapshot> read() && {
    const auto pointer_bytes = TRY(read_tracked_file(pointer_path_));
    const auto pointer = TRY(parse_document(pointer_bytes));
    const auto manifest = TRY(open_generation(pointer));
    TRY(verify_checkpoint(manifest["checkpoint"]));
    auto state = TRY(read_state(manifest));

    const auto first_sequence = TRY(first_sequence_of(manifest["recovery_journal_segment"], pointer));
    const auto journal_path = join_path(session_.directory, segment_path(first_sequence));
    const auto journal = TRY(read_tracked_file(journal_path));
    const auto journal_count = TRY(replay_journal(journal, first_sequence, state));

    // A journal that grew or a CURRENT that was switched since the first read no longer matches
    // byte for byte, and the attempt ends in CONCURRENT_WRITE.
    TRY(verify_unchanged(pointer_path_, pointer_bytes, MAX_POINTER_BYTES));
    TRY(verify_unchanged(journal_path, journal, MAX_FILE_BYTES));
    // Ownership is checked after the replay, so that it covers the history as the journal left it
    // and not just the stored snapshot.
    TRY(verify_ownership(state.snapshot));
    return finish(std::move(state), journal_count);
  }

 private:
  bool names_session(const json::Value& id) const { return id.string() == session_.native_id; }

  /// Counts the file into the capture.
  Result<std::string> read_tracked_file(std::string_view path) {
    // The second reads in `verify_unchanged` bypass this method, so CURRENT and the journal are
    // not counted twice.
    auto bytes = TRY(read_bounded_file(roots_, path, MAX_FILE_BYTES));
    capture_.files.emplace_back(path);
    capture_.bytes += bytes.size();
    return bytes;
  }

  // Needs `generation_directory_`, so it must not be called before `open_generation` has set it.
  Result<json::Value> read_from_generation(std::string_view name, const json::Value& digest) {
    const auto bytes = TRY(read_tracked_file(join_path(generation_directory_, name)));
    return parse_document(bytes, TRY(required_digest(digest)));
  }

  Result<json::Value> read_referenced_document(const json::Value& reference, std::string_view name) {
    // The manifest's path is only compared with the expected name, so it cannot lead the read to
    // another file.
    TRY(require(TRY(required_text(reference, "path")) == name, "INVALID_FILE_PATH"));
    return read_from_generation(name, reference["sha256"]);
  }

  Result<json::Array> read_chunk(const json::Value& listed) {
    const auto digest = TRY(required_digest(listed));
    // Chunks lie beside the generations, not inside one, and are named by their own digest.
    const auto bytes = TRY(read_tracked_file(join_path(session_.directory, "chunks", fmt::format("{}.json", digest))));
    auto chunk = TRY(parse_document(bytes, digest));
    TRY(require(chunk.is_array(), "INVALID_CHUNK: expected array"));
    return std::move(*chunk.array());
  }

  /// For the documents whose chunks say nothing of the conversation, and so are not kept.
  Result<void> verify_chunks(const json::Value& reference) {
    // The content is dropped, but reading it checks each digest and adds the file to the capture.
    for (const auto& listed : TRY(listed_chunks(reference))) TRY(read_chunk(listed));
    return {};
  }

  /// A snapshot whose history is kept in chunks has no entries of its own.
  Result<void> read_chunked_entries(const json::Value& reference, json::Value& snapshot) {
    // A missing list leaves the snapshot's own entries in place. An empty list does not end here:
    // it still requires that the snapshot has an empty entry array.
    if (!reference["chunks"].has_value()) return {};
    json::Array chunked;
    for (const auto& listed : TRY(listed_chunks(reference))) {
      // Chunks are joined in the order they are listed, so [a, b] and [c] give the history [a, b,
      // c].
      std::ranges::move(TRY(read_chunk(listed)), std::back_inserter(chunked));
    }
    auto* entries = history_entries(snapshot);
    TRY(require(entries && entries->empty(), "INVALID_PROJECTION_ENVELOPE"));
    *entries = std::move(chunked);
    return {};
  }

  /// Answers the manifest of the generation that the pointer names.
  Result<json::Value> open_generation(const json::Value& pointer) {
    TRY(check_store_format(pointer));
    TRY(require(names_session(pointer["session_id"]), "ID_MISMATCH"));
    const auto generation = TRY(required_text(pointer, "generation"));
    // The generation becomes a directory name, and digits alone cannot form a path that leads
    // elsewhere.
    TRY(require(generation.size() == GENERATION_DIGITS && all_bytes(generation, is_ascii_digit), "INVALID_GENERATION"));
    generation_directory_ = join_path(session_.directory, "generations", generation);

    auto manifest = TRY(read_from_generation("manifest.json", pointer["manifest_sha256"]));
    // A matching digest is not enough: the manifest must also name this session and this
    // generation, so one that belongs to another generation is refused.
    TRY(require(names_session(manifest["session_id"]) && manifest["generation"].string() == generation,
                "MANIFEST_MISMATCH"));
    // Passes when neither document has the value, but fails when only one of them does.
    TRY(require(json::equal_or_both_unset(manifest["snapshot_sequence"], pointer["snapshot_sequence"]),
                "MANIFEST_SEQUENCE_MISMATCH"));
    return manifest;
  }

  Result<void> verify_checkpoint(const json::Value& reference) {
    const auto checkpoint = TRY(read_referenced_document(reference, "checkpoint.json"));
    TRY(require(json::equal_or_both_unset(checkpoint["checkpoint_version"], reference["checkpoint_version"]),
                "CHECKPOINT_VERSION_MISMATCH"));
    return verify_chunks(reference);
  }

  Result<SessionState> read_state(const json::Value& manifest) {
    auto projection = TRY(read_referenced_document(manifest["projection_state"], "projection-state.json"));
    auto runtime = TRY(read_referenced_document(manifest["runtime_state"], "runtime-state.json"));
    TRY(verify_chunks(manifest["runtime_state"]));
    // This must come before `object()` is dereferenced below: a document that yields a matching
    // session id is certain to be an object.
    TRY(require(names_session(projection["session_id"]) && names_session(runtime["session_id"]), "STATE_ID_MISMATCH"));

    auto snapshot = projection.object()->take("snapshot");
    TRY(read_chunked_entries(manifest["projection_state"], snapshot));
    // The watermark travels with the state into the replay, so a missing one is an error and is
    // not read as zero.
    const auto watermark = projection["watermark"].unsigned_integer();
    TRY(require(watermark.has_value(), "INVALID_WATERMARK"));
    return SessionState{std::move(snapshot), std::move(*runtime.object()), *watermark};
  }

  Result<void> verify_unchanged(std::string_view path, std::string_view bytes, uint64_t limit) const {
    return require(TRY(read_bounded_file(roots_, path, limit)) == bytes, CONCURRENT_WRITE);
  }

  Result<void> verify_ownership(const json::Value& snapshot) const {
    TRY(require(names_session(snapshot["session"]["id"]), "PROJECTION_ID_MISMATCH"));
    const auto& entries = snapshot["history"]["entries"];
    TRY(require(entries.is_array(), "INVALID_HISTORY"));
    // An entry without a session id fails as well, since an absent string never equals the native
    // id.
    for (const auto& entry : entries.items()) TRY(require(names_session(entry["sessionId"]), "ENTRY_ID_MISMATCH"));
    return {};
  }

  ProviderSnapshot finish(SessionState state, uint64_t journal_count) {
    // Taken before the snapshot is moved into the payload. With 5 entries after the replay and a
    // journal count of 3, this gives 8 records.
    capture_.records = state.snapshot["history"]["entries"].items().size() + journal_count;
    json::Object payload{{"journal_count", journal_count},
                         {"native", session_.native_id},
                         {"partial", false},
                         {"sid", session_.session_id}};
    payload.set("runtime", std::move(state.runtime));
    payload.set("state", std::move(state.snapshot));
    capture_.payload = std::move(payload);
    return std::move(capture_);
  }

  const ProviderRoots& roots_;
  std::string_view pointer_path_;
  SessionLocator session_;
  std::string generation_directory_;
  ProviderSnapshot capture_;
};

Result<ProviderSnapshot> read_once(const ProviderRoots& roots, std::string_view pointer_path) {
  auto session = TRY(session_locator(roots, pointer_path));
  return StoreReader(roots, pointer_path, std::move(session)).read();
}

}  // namespace

// The loop needs no end condition, because the last attempt returns whatever it got, success or
// failure. CURRENT is read ahead of each attempt, so that a failure can be compared with what the
// pointer said before it began.
Result<ProviderSnapshot> read_store(const ProviderRoots& roots, std::string_view pointer_path) {
  const auto peek = [&] { return read_bounded_file(roots, pointer_path, MAX_POINTER_BYTES); };
  for (int attempt = 1;; ++attempt) {
    const auto pointer = TRY(peek());
    auto capture = read_once(roots, pointer_path);
    if (capture || attempt == MAX_ATTEMPTS) return capture;
    // Any failure may come of a generation that was replaced during the read.
    const bool was_overtaken =
        capture.error().message() == LABEL.error(CONCURRENT_WRITE).message() || ok(peek()) != pointer;
    // With CURRENT as it was and no concurrent write reported, the failure lies in the stored data
    // itself, so it is returned without another attempt.
    if (!was_overtaken) return capture;
  }
}

}  // namespace zarvick::mistral_vibe
