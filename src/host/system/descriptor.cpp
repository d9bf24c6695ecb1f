#include "host/system/descriptor.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tagspin::host {

int lastErrno() { return errno != 0 ? errno : EIO; }

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::close() {
  if (fd_ < 0) return 0;
  int closing = std::exchange(fd_, -1);
  return ::close(closing) == 0 || errno == EINTR ? 0 : lastErrno();
}

int writeAll(int fd, const char* data, std::size_t n, off_t offset, std::size_t* written) {
  std::size_t done = 0;
  int error = 0;
  while (done < n) {
    ssize_t now = offset >= 0
                      ? ::pwrite(fd, data + done, n - done, offset + static_cast<off_t>(done))
                      : ::write(fd, data + done, n - done);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) {
      error = now == 0 ? ENOSPC : (errno != 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(now);
  }
  if (written != nullptr) *written = done;
  return error;
}

int readAllAt(int fd, char* buffer, std::size_t n, off_t offset, std::size_t* got) {
  *got = 0;
  while (*got < n) {
    ssize_t done = ::pread(fd, buffer + *got, n - *got, offset + static_cast<off_t>(*got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return lastErrno();
    if (done == 0) break;
    *got += static_cast<std::size_t>(done);
  }
  return 0;
}

int listEntries(int fd, std::vector<std::string>* names) {
  names->clear();
  // Straight from the kernel, without the C library's stream and its look at the directory.
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno == ENOENT)) return 0;  // a removed directory holds nothing
    if (n < 0) return lastErrno();
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names->emplace_back(name);
    }
  }
}

}  // namespace tagspin::host
