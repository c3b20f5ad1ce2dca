// Preloaded into a process under test, to interfere with its system calls from outside the product's code.
// A "write" is a write, sync, truncation or rename of a file whose path begins with ZARVICK_TEST_SHIM_DIRECTORY (a
// directory, or one file); they count from 1, and so do the syncs among them.
//   ZARVICK_TEST_SHIM_KILL_AT=N     the process is killed in place of write N
//   ZARVICK_TEST_SHIM_KILL_AT_SYNC=N  the process is killed in place of sync N (SQLite syncs a log after a commit's
//                                     frames, before it tells the wal-index of them)
//   ZARVICK_TEST_SHIM_FAIL_AT=N     write N fails with ZARVICK_TEST_SHIM_ERRNO, and so do those up to ..._FAIL_UNTIL
//   ZARVICK_TEST_SHIM_COUNT_TO=F    the number of writes is left in file F at exit
//   ZARVICK_TEST_SHIM_OPENS_TO=F    every path that is opened is appended to file F
//   ZARVICK_TEST_SHIM_STOP_OPENING=F, ..._STOP_AT_OPEN=N
//                                   the process stops itself, as SIGSTOP would, before it opens file F for the Nth time
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static atomic_long writes;
static atomic_long opens_of_stop_path;
static atomic_long syncs;

static long number_setting(const char* name) {
  const char* value = getenv(name);
  return value ? atol(value) : 0;
}

static void append_line(const char* setting, const char* line) {
  const char* file = getenv(setting);
  if (!file) return;
  const int descriptor = openat(AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  dprintf(descriptor, "%s\n", line);
  close(descriptor);
}

static bool counted(const char* path) {
  const char* directory = getenv("ZARVICK_TEST_SHIM_DIRECTORY");
  return directory && strncmp(path, directory, strlen(directory)) == 0;
}

static bool path_write_fails(const char* path) {
  if (!counted(path)) return false;
  const long number = ++writes;
  if (number == number_setting("ZARVICK_TEST_SHIM_KILL_AT")) raise(SIGKILL);
  if (number < number_setting("ZARVICK_TEST_SHIM_FAIL_AT") || number > number_setting("ZARVICK_TEST_SHIM_FAIL_UNTIL")) {
    return false;
  }
  errno = (int)number_setting("ZARVICK_TEST_SHIM_ERRNO");
  return true;
}

static bool descriptor_path(int descriptor, char path[PATH_MAX]) {
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  return readlink(link, path, PATH_MAX - 1) > 0;
}

static bool write_fails(int descriptor) {
  char path[PATH_MAX] = {0};
  return descriptor_path(descriptor, path) && path_write_fails(path);
}

static bool sync_fails(int descriptor) {
  char path[PATH_MAX] = {0};
  if (!descriptor_path(descriptor, path)) return false;
  if (counted(path) && ++syncs == number_setting("ZARVICK_TEST_SHIM_KILL_AT_SYNC")) raise(SIGKILL);
  return path_write_fails(path);
}

ssize_t write(int descriptor, const void* bytes, size_t size) {
  return write_fails(descriptor) ? -1 : REAL(write)(descriptor, bytes, size);
}

ssize_t pwrite64(int descriptor, const void* bytes, size_t size, off64_t offset) {
  return write_fails(descriptor) ? -1 : REAL(pwrite64)(descriptor, bytes, size, offset);
}

int ftruncate64(int descriptor, off64_t size) {
  return write_fails(descriptor) ? -1 : REAL(ftruncate64)(descriptor, size);
}

int fsync(int descriptor) { return sync_fails(descriptor) ? -1 : REAL(fsync)(descriptor); }

int fdatasync(int descriptor) { return sync_fails(descriptor) ? -1 : REAL(fdatasync)(descriptor); }

int rename(const char* from, const char* to) { return path_write_fails(to) ? -1 : REAL(rename)(from, to); }

static void opening(const char* path) {
  append_line("ZARVICK_TEST_SHIM_OPENS_TO", path);
  const char* stop_path = getenv("ZARVICK_TEST_SHIM_STOP_OPENING");
  if (!stop_path || strcmp(path, stop_path) != 0) return;
  if (++opens_of_stop_path == number_setting("ZARVICK_TEST_SHIM_STOP_AT_OPEN")) raise(SIGSTOP);
}

// The process opens files with both; SQLite with open64.
#define OPENING(name)                                                    \
  int name(const char* path, int flags, ...) {                           \
    va_list arguments;                                                   \
    va_start(arguments, flags);                                          \
    const mode_t mode = flags & O_CREAT ? va_arg(arguments, mode_t) : 0; \
    va_end(arguments);                                                   \
    opening(path);                                                       \
    return REAL(name)(path, flags, mode);                                \
  }

OPENING(open)
OPENING(open64)

__attribute__((destructor)) static void report_count(void) {
  char count[32];
  snprintf(count, sizeof count, "%ld", (long)writes);
  append_line("ZARVICK_TEST_SHIM_COUNT_TO", count);
}
