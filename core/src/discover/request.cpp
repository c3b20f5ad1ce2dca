/*
 * Turns a request for sessions into one discovery run over the builtin connectors. A remote-only
 * scope is refused before the store is opened; otherwise the store and the default provider roots
 * form the context, the requested source names are checked and used to filter the connectors, and
 * the run is made in its discovery form. For the scope that takes in everything, selected remote
 * connectors are then added to the finished report as diagnostics.
 */
#include "discover/request.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"
#include "source/remote.h"
#include "source/table.h"
#include "store/open.h"

namespace zarvick {
namespace {

bool is_requested(const DiscoveryRequest& request, std::string_view source) {
  return request.sources.empty() || contains(request.sources, source);
}

Result<Connectors> build_discovery_connectors(SourceTable sources, const DiscoveryRequest& request) {
  // An unknown name fails the whole request here. Without this check the filter below would just
  // match nothing for it, and a misspelled source would look like one without sessions.
  for (const auto& source : request.sources) {
    if (find_source_descriptor(sources, source)) continue;
    return fail("invalid source '{}' (choose from {})", source, join(source_ids(sources), ", "));
  }
  Connectors connectors = builtin_source_connectors(sources);
  std::erase_if(connectors, [&](const auto& connector) { return !is_requested(request, connector->source_name()); });
  return connectors;
}

/// One diagnostic for each selected remote connector that covers a requested source.
std::vector<DiscoveryDiagnostic> remote_source_exemptions(std::span<const std::string> selection,
                                                          const DiscoveryRequest& request) {
  std::vector<DiscoveryDiagnostic> exemptions;
  for (const auto& [name, source] : REMOTE_CONNECTORS) {
    // The source `*` covers every request, so such a connector needs only to be selected; one with
    // a named source is reported only if the request names that source or names none.
    if (!contains(selection, name) || (source != "*" && !is_requested(request, source))) continue;
    exemptions.push_back(
        {.connector_id = std::string(name),
         .location = Location::Remote,
         .source = std::string(source),
         .error = fmt::format("{}: optional source plugin requires an explicitly composed host", name)});
  }
  return exemptions;
}

Result<DiscoveryReport> discover_with_connectors(SourceTable sources, const ProviderContext& context,
                                                 const DiscoveryRequest& request,
                                                 std::span<const std::string> remote_selection) {
  const Connectors connectors = TRY(build_discovery_connectors(sources, request));
  auto report = TRY(discovery_run(sources, context, request, connectors, DiscoveryForm::Discovery));
  if (request.scope == DiscoveryScope::All) {
    std::ranges::move(remote_source_exemptions(remote_selection, request),
                      std::back_inserter(report.summary.diagnostics));
  }
  return report;
}

}  // namespace

Result<DiscoveryReport> run_discover_sessions(SourceTable sources, std::string_view database_path,
                                              const DiscoveryRequest& request,
                                              std::span<const std::string> remote_selection) {
  if (request.scope == DiscoveryScope::Remote) {
    return fail(refuse_remote_session(sources, "discovery", request.sources));
  }
  auto store = TRY(open_store(database_path));
  const ProviderRoots roots = default_provider_roots(sources);
  return discover_with_connectors(sources, {.roots = roots, .store = store}, request, remote_selection);
}

}  // namespace zarvick
