#include "host/files/host_context.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tagspin::host {
namespace {

// Puts the directory's entries on the disk, so that a power cut cannot take back a rename. Some
// file systems cannot sync one: the rename then stands as the host keeps it.
Errno syncDirectory(int readable) {
  if (::fsync(readable) == 0) return 0;
  return errno == EINVAL || errno == EROFS || errno == ENOTSUP ? 0 : lastErrno();
}

}  // namespace

HostContext::HostContext() : user_(::geteuid()), group_(::getegid()) {}

HostContext::~HostContext() { (void)syncOwed(); }

Errno HostContext::prepare(const Fd& directory, int* readable) {
  *readable = -1;
  const bool working = directory.get() == AT_FDCWD;
  if (working) {
    for (const Directory& known : directories_) {
      if (known.working) {
        *readable = known.readable->get();
        return 0;
      }
    }
  }
  Fd opened(::openat(directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.isOpen()) return 0;  // a directory this user may not read is not synced
  int flags = 0;
  const bool flagged = ::ioctl(opened.get(), FS_IOC_GETFLAGS, &flags) == 0;
  if (flagged && (flags & FS_APPEND_FL) != 0) return EPERM;
  *readable = opened.get();
  directories_.push_back({std::make_shared<Fd>(std::move(opened)), working, false, std::nullopt});
  return 0;
}

std::shared_ptr<Fd> HostContext::workingDirectory() {
  const Fd working(AT_FDCWD);
  int readable = -1;
  if (prepare(working, &readable) != 0 || readable < 0) return nullptr;
  for (const Directory& known : directories_) {
    if (known.working) return known.readable;
  }
  return nullptr;
}

pid_t HostContext::process() {
  if (process_ == 0) process_ = ::getpid();
  return process_;
}

bool HostContext::findsOtherSpellings(int readable, const std::function<bool()>& ask) {
  for (Directory& known : directories_) {
    if (known.readable->get() != readable) continue;
    if (!known.findsOtherSpellings) known.findsOtherSpellings = ask();
    return *known.findsOtherSpellings;
  }
  return ask();
}

Errno HostContext::renamed(int readable) {
  Directory* into = nullptr;
  bool earlier = false;
  for (Directory& known : directories_) {
    if (known.readable->get() == readable) {
      into = &known;
    } else {
      earlier = earlier || known.owed;
    }
  }
  if (into == nullptr) return 0;
  const bool first = !into->owed && !earlier;
  into->owed = true;
  return first ? 0 : syncOwed();
}

Errno HostContext::syncOwed() {
  Errno first = 0;
  for (Directory& known : directories_) {
    if (!known.owed) continue;
    known.owed = false;
    if (Errno e = syncDirectory(known.readable->get()); e != 0 && first == 0) first = e;
  }
  return first;
}

bool HostContext::canNameLater() {
  if (!procNamesFiles_) {
    // Where /proc is the kernel's own, its name for the descriptor is the open file itself;
    // anything else there (nothing, or another file system over it) is not trusted to be.
    struct statfs fs;
    procNamesFiles_ = ::statfs("/proc/self/fd", &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
  }
  return *procNamesFiles_;
}

}  // namespace tagspin::host
