/*
 * Declares the plugin that fits Qoder transcripts into the shared journal machinery. Discovery
 * yields candidates, a shallow read makes a catalog entry from one of them, and `parse` and
 * `normalize_records` deal with complete content.
 */
#pragma once

#include "providers/kit/files/journal.h"
#include "providers/qoder/format.h"

namespace zarvick::qoder {

/// One transcript for each session, at {root}/{project}/{name}.jsonl. Links are not followed.
class Plugin final : public kit::JournalPlugin {
 public:
  using JournalPlugin::JournalPlugin;

  // The limit has no effect here: the whole sorted list is returned.
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<json::Array> parse(std::string_view bytes, size_t max_records) const override {
    return parse_transcript(bytes, max_records);
  }
  // Returns a reference into the record, so it is valid only while the record lives.
  const json::Value& session_id_of(const json::Value& record) const override { return record["sessionId"]; }
  Result<void> normalize_records(kit::Records records, kit::SessionRows& rows) const override;
};

}  // namespace zarvick::qoder
