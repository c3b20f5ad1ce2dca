#pragma once

#include "providers/kit/files/journal.h"
#include "providers/kit/pi_family/format.h"

namespace zarvick::kit::pi_family {

/// Sessions that are ".jsonl" files anywhere below the roots. An assistant adds its dialect and `parse`.
class SessionFilePlugin : public JournalPlugin {
 public:
  SessionFilePlugin(const FileTraits& traits, const Dialect& dialect) : JournalPlugin(traits), dialect_(dialect) {}

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) final;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) final;

 private:
  /// A fork's copy of its parent's subagent is the parent's, and no session of its own.
  Result<bool> is_inherited_copy(const ProviderContext& context, std::string_view path) const;
  const json::Value& session_id_of(const json::Value& header) const final { return header["id"]; }
  Result<void> normalize_records(Records records, SessionRows& rows) const final;

  const Dialect& dialect_;
};

}  // namespace zarvick::kit::pi_family
