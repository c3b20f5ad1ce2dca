/*
 * Fits Copilot's journals into the shared journal plugin. The overrides supply what differs by
 * provider: finding the sessions, reading one shallowly, parsing the bytes, taking the session id
 * from the opening event and turning the events into rows.
 */
#pragma once

#include "providers/copilot/format.h"
#include "providers/kit/files/journal.h"

namespace zarvick::copilot {

/// One journal for each session, at {root}/{any name}/events.jsonl.
class Plugin final : public kit::JournalPlugin {
 public:
  using JournalPlugin::JournalPlugin;

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<json::Array> parse(std::string_view bytes, size_t max_records) const override {
    return parse_journal(bytes, max_records);
  }
  // The result refers into the header, which must outlive it.
  const json::Value& session_id_of(const json::Value& header) const override { return header["data"]["sessionId"]; }
  Result<void> normalize_records(kit::Records events, kit::SessionRows& rows) const override;
};

}  // namespace zarvick::copilot
