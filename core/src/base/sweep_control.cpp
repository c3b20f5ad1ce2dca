/*
 * Keeps one pointer per thread to the control in force, which scopes install and put back.
 */
#include "base/sweep_control.h"

namespace zarvick {
namespace {

thread_local const SweepControl* installed_control = nullptr;

}  // namespace

const SweepControl& thread_sweep_control() {
  static const SweepControl NONE{};
  return installed_control ? *installed_control : NONE;
}

// `control_` is declared before `installed_`, so on destruction the pointer is restored before the
// control it points to goes away.
SweepControlScope::SweepControlScope(SweepControl control)
    : control_(std::move(control)), installed_(installed_control, &control_) {}

}  // namespace zarvick
