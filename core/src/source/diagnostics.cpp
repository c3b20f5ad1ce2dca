/*
 * Reports go to the printed output and then to whatever sink the calling thread has installed. The
 * pointer is per thread but the sink may be shared between threads, which is why its list is
 * guarded by a mutex.
 */
#include "source/diagnostics.h"

#include "base/error_code.h"
#include "base/output.h"
#include "base/text.h"

namespace zarvick {
namespace {

thread_local std::shared_ptr<DiagnosticsSink> installed_sink;

}  // namespace

void report_provider_diagnostic(const ProviderDiagnostic& diagnostic) {
  print_notice("zarvick: [{}] {}: {}", diagnostic.source, diagnostic.summary, diagnostic.detail);
  if (!installed_sink) return;
  // A code found at the start of the detail replaces the diagnostic's own, and the message then
  // carries only the text after it.
  const auto coded = split_error_code_prefix(diagnostic.detail);
  installed_sink->add({
      .code = std::string(coded ? name_of(coded->code) : diagnostic.code),
      .message = fmt::format("{}: {}", diagnostic.summary, coded ? coded->message : diagnostic.detail),
      .session_id = owned(diagnostic.session_id),
      .source = std::string(diagnostic.source),
  });
}

void DiagnosticsSink::add(CollectedDiagnostic diagnostic) {
  const std::lock_guard lock(mutex_);
  collected_.push_back(std::move(diagnostic));
}

std::vector<CollectedDiagnostic> DiagnosticsSink::take() {
  const std::lock_guard lock(mutex_);
  // Emptying the list under the same lock means that each diagnostic is handed out once.
  return std::exchange(collected_, {});
}

std::shared_ptr<DiagnosticsSink> thread_diagnostics_sink() { return installed_sink; }

DiagnosticsScope::DiagnosticsScope(std::shared_ptr<DiagnosticsSink> sink)
    : ScopedValue(installed_sink, std::move(sink)) {}

}  // namespace zarvick
