/*
 * Decides whether a file has gone unchanged long enough, on a file system of a listed type, to
 * count as settled. A note of an earlier decision stands for a limited time while the change time
 * is the same. Both checks share one answer per device, kept for the life of the process.
 */
#include "transcript/settled.h"

#include <sys/vfs.h>

#include <map>
#include <mutex>

#include "base/number.h"
#include "base/text.h"
#include "base/time.h"
#include "transcript/file.h"

namespace zarvick {
namespace {

constexpr int64_t SETTLE_NS = 3'000'000'000;
constexpr int64_t SETTLED_NOTE_LIFETIME_MS = 6 * 60 * 60 * 1000;

constexpr uint32_t RELIABLE_FILESYSTEMS[] = {
    0xEF53,      // ext2, ext3 and ext4
    0x01021994,  // tmpfs
    0x58465342,  // XFS
    0x2FC12FC1,  // ZFS
    0x9123683E,  // Btrfs
    0xF2F52010,  // F2FS
};

bool filesystem_type_is_reliable(std::string_view path) {
  const auto resolved = resolve_transcript_path(path);
  struct statfs filesystem;
  // The cast lets magic numbers with the top bit set, such as that of Btrfs, match where f_type is
  // a signed type.
  return resolved && statfs(resolved->path.c_str(), &filesystem) == 0 &&
         contains(RELIABLE_FILESYSTEMS, static_cast<uint32_t>(filesystem.f_type));
}

struct ReliableDevices {
  std::mutex mutex;
  std::map<uint64_t, bool> answers;
};

}  // namespace

bool is_reliable_local_filesystem(std::string_view path, const FileStat& status) {
  static ReliableDevices devices;
  std::unique_lock lock(devices.mutex);
  if (const auto known = devices.answers.find(status.device); known != devices.answers.end()) return known->second;
  lock.unlock();  // A network file system can take long to answer.
  const bool reliable = filesystem_type_is_reliable(path);
  lock.lock();
  // Several threads may have asked at once while the lock was open; each stores its answer and the
  // last one stays. A failed query is stored as false.
  return devices.answers[status.device] = reliable;
}

bool file_settled_for(std::string_view path, const FileStat& status) {
  // A change time in the future gives a negative difference, so the file is not settled.
  return saturating_sub(current_time_ns(), status.ctime_ns) >= SETTLE_NS && is_reliable_local_filesystem(path, status);
}

bool is_still_settled(SettledNote note, std::string_view path, const FileStat& status) {
  const int64_t age_ms = saturating_sub(current_time_ms(), note.settled_at_ms);
  // A negative age means the clock was set back after the note was made, and the note is refused.
  return age_ms >= 0 && age_ms < SETTLED_NOTE_LIFETIME_MS && note.ctime_ns == status.ctime_ns &&
         is_reliable_local_filesystem(path, status);
}

}  // namespace zarvick
