#include "discover/request.h"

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
  for (const auto& source : request.sources) {
    if (find_source_descriptor(sources, source)) continue;
    return fail("invalid source '{}' (choose from {})", source, join(source_ids(sources), ", "));
  }
  Connectors connectors = builtin_source_connectors(sources);
  std::erase_if(connectors, [&](const auto& connector) { return !is_requested(request, connector->source_name()); });
  return connectors;
}

void report_remote_exemptions(DiscoverySummary& summary, const DiscoveryRequest& request,
                              std::span<const std::string> selection) {
  for (const auto& [name, source] : REMOTE_CONNECTORS) {
    if (!contains(selection, name) || (source != "*" && !is_requested(request, source))) continue;
    summary.diagnostics.push_back(
        {.connector_id = std::string(name),
         .location = Location::Remote,
         .source = std::string(source),
         .error = fmt::format("{}: optional source plugin requires an explicitly composed host", name)});
  }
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
  const ProviderContext context{.roots = roots, .store = store};
  const Connectors connectors = TRY(build_discovery_connectors(sources, request));

  auto report = TRY(discovery_run(sources, context, request, connectors, DiscoveryForm::Discovery));
  if (request.scope == DiscoveryScope::All) report_remote_exemptions(report.summary, request, remote_selection);
  return report;
}

}  // namespace zarvick
