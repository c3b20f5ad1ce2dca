#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/scoped.h"
#include "base/text.h"

namespace zarvick {

/// A problem that a provider can live with.
struct ProviderDiagnostic {
  std::string_view source;
  /// Used when `detail` does not begin with a code.
  std::string_view code;
  /// What was skipped or failed.
  std::string_view summary;
  /// The cause, usually an error's full text.
  std::string_view detail;
  TextView session_id;
};

/// Prints the diagnostic unless output is quiet, and adds it to the thread's sink if it has one.
void report_provider_diagnostic(const ProviderDiagnostic& diagnostic);

struct CollectedDiagnostic {
  std::string code;
  std::string message;
  std::optional<std::string> session_id;
  std::string source;
};

/// Collects the diagnostics of the threads that have installed it.
class DiagnosticsSink {
 public:
  void add(CollectedDiagnostic diagnostic);
  std::vector<CollectedDiagnostic> take();

 private:
  std::mutex mutex_;
  std::vector<CollectedDiagnostic> collected_;
};

/// This thread's sink, to hand to the threads it starts; null when it has none.
std::shared_ptr<DiagnosticsSink> thread_diagnostics_sink();

class DiagnosticsScope : ScopedValue<std::shared_ptr<DiagnosticsSink>> {
 public:
  explicit DiagnosticsScope(std::shared_ptr<DiagnosticsSink> sink);
};

/// What a worker thread takes over from the thread that starts it, taken on that thread: the environment that the
/// caller handed in, and where its diagnostics go.
struct CallerContext {
  Environment environment = thread_environment();
  std::shared_ptr<DiagnosticsSink> sink = thread_diagnostics_sink();
};

/// On a worker's thread, while it lives: the context of the thread that started the worker.
class CallerContextScope {
 public:
  explicit CallerContextScope(const CallerContext& caller)
      : environment_(caller.environment), diagnostics_(caller.sink) {}

 private:
  EnvironmentScope environment_;
  DiagnosticsScope diagnostics_;
};

}  // namespace zarvick
