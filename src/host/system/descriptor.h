// The one way the host layer holds an open file descriptor and moves bytes through it: a
// descriptor that closes itself, read and write loops that retry what a signal cut short, and
// the listing of a directory open as one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tagspin::host {

// errno as the failure it reports; EIO where a call failed without saying why.
[[nodiscard]] int lastErrno();

// An open descriptor that closes itself when it goes (AT_FDCWD and -1 are none and stay).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  // Closes what it holds (ignoring the answer) and holds fd instead.
  void reset(int fd = -1);
  // Closes it now and tells how that went: 0, or the errno of a failed close (an interrupted
  // close has closed the file all the same, so it counts as done).
  [[nodiscard]] int close();

 private:
  int fd_ = -1;
};

// Writes all n bytes, at offset when offset >= 0 (else at the file's place); a write that makes
// no progress is a full disk (ENOSPC). *written, when given, tells how many went in, also when
// the write failed part way. Async-signal-safe: a signal handler may call it.
[[nodiscard]] int writeAll(int fd, const char* data, std::size_t n, off_t offset = -1,
                           std::size_t* written = nullptr);
[[nodiscard]] inline int writeAll(int fd, std::string_view bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

// Reads up to n bytes at offset, fewer only at the end of the file; *got tells how many.
[[nodiscard]] int readAllAt(int fd, char* buffer, std::size_t n, off_t offset, std::size_t* got);

// The names of the entries of the directory open for reading as fd, "." and ".." left out, in
// the order the directory keeps them, read from where fd stands (a new one: the start). A
// removed directory holds none.
[[nodiscard]] int listEntries(int fd, std::vector<std::string>* names);

}  // namespace tagspin::host
