#include "host/files/update_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace tagspin::host {
namespace {

class PosixUpdateFile : public UpdateFile {
 public:
  explicit PosixUpdateFile(Fd fd) : fd_(std::move(fd)) {}
  Errno size(std::uint64_t* bytes) override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return lastErrno();
    *bytes = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }
  Errno readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t* got) override {
    *got = 0;
    return readAllAt(fd_.get(), buffer, n, static_cast<off_t>(offset), got);
  }
  Errno writeAt(std::uint64_t offset, const char* data, std::size_t n) override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return lastErrno();
    const auto start = static_cast<off_t>(offset);
    // What the write is about to cover of the old file (the end-of-file byte of the log and what
    // follows it), to be put back should the disk refuse the rest.
    std::string old;
    if (start < st.st_size) {
      old.resize(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(st.st_size - start)));
      std::size_t got = 0;
      if (Errno e = readAt(offset, old.data(), old.size(), &got); e != 0) return e;
      old.resize(got);
    }
    std::size_t written = 0;
    const Errno error = writeAll(fd_.get(), data, n, start, &written);
    if (error != 0) takeBack(start, written, st.st_size, old);
    return error;
  }
  Errno append(const char* data, std::size_t n, std::uint64_t* at) override {
    *at = 0;
    if (n == 0) return size(at);
    // In append mode the kernel finds the end and writes there in one step, so records of runs
    // appending at the same moment follow one another instead of landing on one another.
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_APPEND) != 0) return lastErrno();
    ssize_t done;
    do {
      done = ::write(fd_.get(), data, n);
    } while (done < 0 && errno == EINTR);
    const Errno error = done < 0 ? lastErrno() : 0;
    const off_t end = done > 0 ? ::lseek(fd_.get(), 0, SEEK_CUR) : -1;
    (void)::fcntl(fd_.get(), F_SETFL, flags);
    if (done < 0) return error;
    const off_t start = end - done;  // the offset only fails to be known on a broken host
    if (static_cast<std::size_t>(done) == n) {
      *at = start >= 0 ? static_cast<std::uint64_t>(start) : 0;
      return 0;
    }
    // The disk took only part of it (full, or the file size limit): the rest must not follow
    // later behind someone else's record, so what it took goes again.
    if (start >= 0) takeBack(start, static_cast<std::size_t>(done), start, {});
    return ENOSPC;
  }
  Errno close() override { return fd_.close(); }

 private:
  // Undoes a failed write of `written` bytes at start into a file that was oldSize bytes long:
  // cuts away what it added behind the old end, unless the file has grown behind it since
  // (another run's record, which stays), then puts back the old bytes it wrote over.
  void takeBack(off_t start, std::size_t written, off_t oldSize, const std::string& old) {
    const off_t end = std::max<off_t>(oldSize, start + static_cast<off_t>(written));
    struct stat now;
    if (end > oldSize && ::fstat(fd_.get(), &now) == 0 && now.st_size == end &&
        ::ftruncate(fd_.get(), oldSize) != 0) {
      // Nothing better is left to try: the failed write is what the run reports.
    }
    const std::size_t overwritten = std::min(old.size(), written);
    if (overwritten > 0) (void)writeAll(fd_.get(), old.data(), overwritten, start);
  }

  Fd fd_;
};

}  // namespace

std::unique_ptr<UpdateFile> updateFile(Fd fd) {
  return std::make_unique<PosixUpdateFile>(std::move(fd));
}

}  // namespace tagspin::host
