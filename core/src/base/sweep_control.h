#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/scoped.h"

// How a C++ host steers the sweeps and hydrations of one thread. The long loops that obey it need only
// base/cancellation.h.

namespace zarvick {

struct SweepProgress {
  std::string phase;  ///< A source id, or a phase such as "catalog".
  uint64_t done = 0;
  std::optional<uint64_t> total;
};

/// Shared between threads; once set, waits for a busy store give up.
using BusyCancelFlag = std::shared_ptr<const std::atomic<bool>>;

struct SweepControl {
  std::function<bool()> cancel_hook;
  std::function<void(SweepProgress)> progress_observer;
  BusyCancelFlag busy_cancel_flag;
  /// A host's setting that Codex capture and hydration consult.
  std::optional<bool> sweep_thread_flag;
};

/// This thread's control; every part is empty unless a `SweepControlScope` says otherwise.
const SweepControl& thread_sweep_control();

class SweepControlScope {
 public:
  explicit SweepControlScope(SweepControl control);

 private:
  SweepControl control_;
  ScopedValue<const SweepControl*> installed_;
};

}  // namespace zarvick
