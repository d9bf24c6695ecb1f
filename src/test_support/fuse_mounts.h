// The FUSE file systems boards keep their files on, mounted from Debian's packages for a test:
// NTFS (ntfs-3g, with ignore_case or not), exFAT (exfat-fuse), FAT (fusefat) and a directory
// served over SSH (sshfs to a local sshd the test starts and stops).
#pragma once

#include <sys/types.h>

#include <string>

namespace tagspin::testing {

enum class FuseKind { kNtfsIgnoreCase, kNtfs, kExfat, kFat, kSshfs };

// A file system mounted on a directory in the calling process's mount namespace (a private
// one: see enterPrivateMounts), unmounted when the object goes, its daemons ended with it.
class FuseMount {
 public:
  FuseMount() = default;
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Mounts a fresh file system of kind on directory (empty), its image or the directory it
  // serves made under work (an empty directory elsewhere). Empty when done; otherwise what
  // this machine lacks for it (FUSE, a package, a loop device, sshd), to be told in the skip.
  std::string mount(FuseKind kind, const std::string& work, const std::string& directory);

 private:
  std::string directory_;
  pid_t sshd_ = -1;
};

}  // namespace tagspin::testing
