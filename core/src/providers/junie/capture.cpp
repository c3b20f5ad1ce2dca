/*
 * Captures one Junie session as a snapshot of its journal rows and its entry in the index beside
 * it. The locator leads to the session and its root, the journal is read and parsed, and the index
 * comes through the plugin's cache. The plain and the fingerprinted capture share this path; the
 * second also hashes the bytes. Hydration later reads the index issue back from the payload and
 * reports it.
 */
#include "providers/junie/plugin.h"
#include "providers/junie/project.h"
#include "providers/junie/roots.h"
#include "providers/kit/reading.h"

namespace zarvick::junie {
namespace {

/// A snapshot without its fingerprint, and what that is made of.
struct Capture {
  ProviderSnapshot snapshot;
  std::string journal_bytes;
  // Shared ownership keeps the index usable even if the cache drops it in the meantime.
  std::shared_ptr<const Index> index;
};

Result<Capture> read_session(const ProviderRoots& roots, IndexCache& indexes, std::string_view locator) {
  const auto place = TRY(locate_session(roots, locator));
  auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, locator));
  auto journal = TRY(parse_journal(bytes));
  auto index = TRY(indexes.load(roots, place.root));

  // The counts are taken here because the bytes and the records are moved away below.
  ProviderSnapshot snapshot{
      .files = {std::string(locator)}, .bytes = bytes.size() + index->bytes.size(), .records = journal.records.size()};
  if (index->path) snapshot.files.push_back(*index->path);
  json::Object payload{
      {"sid", place.session_id}, {"path", locator}, {"partial", journal.partial}, {"index_issue", index->issue}};
  // An issue with the index is merely noted in the payload, but an error from looking up the entry
  // fails the capture.
  payload.set("summary", TRY(index->entry(place.native_id)));
  payload.set("rows", std::move(journal.records));
  snapshot.payload = std::move(payload);
  return Capture{std::move(snapshot), std::move(bytes), std::move(index)};
}

}  // namespace

// The fingerprint covers the whole index, which a sweep would hash once for every session in it.
Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  return TRY(read_session(roots, indexes_, locator)).snapshot;
}

Result<ProviderSnapshot> Plugin::fingerprinted_capture(const ProviderRoots& roots, std::string_view locator) {
  auto session = TRY(read_session(roots, indexes_, locator));
  Sha256 hash;
  // Hashes the very bytes that were parsed, journal first and index second. The order is part of
  // the fingerprint, so changing it would change every fingerprint.
  session.index->add_to(hash.update(session.journal_bytes));
  session.snapshot.fingerprint = "sha256:" + hash.hex_digest();
  return std::move(session.snapshot);
}

Result<void> Plugin::amend_hydration(const HydrationAdapterContext& context, const ProviderSnapshot& snapshot, uint64_t,
                                     AdapterOutput& output) {
  // The issue becomes a diagnostic and does not stop the hydration.
  if (const auto issue = snapshot.payload["index_issue"].string()) {
    output.diagnostics.push_back(
        {.code = std::string(*issue),
         .message = "Optional Junie index metadata was unavailable; verified journal evidence was retained",
         .source_bytes = snapshot.bytes,
         .records_parsed = snapshot.records});
  }
  return carry_complete_locator(context.store, context.request.session(), context.checkpoint);
}

}  // namespace zarvick::junie
