// The C++ runtime is linked into the module, and its random device refers to arc4random, which the C library has
// only since 2.36. Nothing here draws from that device, but the reference alone would keep the module from loading on
// an older C library; this definition, hidden like everything else in the module, answers it.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t arc4random(void) {
  uint32_t value;
  while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) {
    if (errno != EINTR) abort();
  }
  return value;
}
