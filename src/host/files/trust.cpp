#include "host/files/trust.h"

#include "host/system/descriptor.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

namespace tagspin::host {
namespace {

constexpr long kFuseMagic = 0x65735546;

// Whether fs is a FUSE file system, whose owners are what its server says they are.
bool isFuse(const struct statfs& fs) { return fs.f_type == kFuseMagic; }

// The user a FUSE mount of that device names as its mounter (user_id=), read from the mount
// table; nullopt where the table cannot be read or names none. Read with plain reads: the
// program has no streams of the C++ library, whose start-up every run would pay for.
std::optional<uid_t> fuseMounter(dev_t device) {
  Fd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table.isOpen()) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(table.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // "36 35 0:45 / /mnt rw,relatime - fuse.sshfs host:/ rw,user_id=1000,group_id=1000": the
  // third field is the device, user_id= stands among the options after " - ".
  // Appended piece by piece: GCC 12 warns falsely of overlapping copies in " " + std::string.
  std::string wanted = " ";
  wanted += std::to_string(major(device));
  wanted += ':';
  wanted += std::to_string(minor(device));
  wanted += ' ';
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.compare(second, wanted.size(), wanted) != 0) {
      continue;
    }
    const std::size_t dash = line.find(" - ");
    const std::size_t at = dash == std::string_view::npos ? dash : line.find("user_id=", dash);
    if (at == std::string_view::npos) return std::nullopt;
    uid_t user = 0;
    const char* digits = line.data() + at + 8;
    const auto [stop, error] = std::from_chars(digits, line.data() + line.size(), user);
    return error == std::errc() && stop != digits ? std::optional<uid_t>(user) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

uid_t Trust::user() {
  if (!user_) user_ = ::geteuid();
  return *user_;
}

bool Trust::owns(const struct statfs& fs, const struct stat& entry) {
  if (isFuse(fs) && !mountLendsTrust(entry.st_dev)) return false;
  return trustsOwner(entry.st_uid);
}

bool Trust::trustsOwner(uid_t owner) {
  if (owner == user() || owner == 0) return true;
  const std::optional<uid_t> board = boardOwner();
  return board && owner == *board;
}

std::optional<uid_t> Trust::boardOwner() {
  if (boardOwner_) return *boardOwner_;
  boardOwner_.emplace(std::nullopt);
  Fd here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat working;
  struct statfs fs;
  if (!here.isOpen() || ::fstat(here.get(), &working) != 0 || ::fstatfs(here.get(), &fs) != 0) {
    return std::nullopt;
  }
  // A board on a file system a stranger serves is that stranger's to show as anyone's.
  if (isFuse(fs) && !mountLendsTrust(working.st_dev)) return std::nullopt;
  // Whoever may write a directory above could have put a directory of their own in the board's
  // place: its owner is then whoever made that one.
  struct stat current = working;
  for (;;) {
    Fd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (!up.isOpen() || ::fstat(up.get(), &above) != 0) return std::nullopt;
    if (above.st_dev == current.st_dev && above.st_ino == current.st_ino) break;  // the root
    if (othersMayWrite(above)) return std::nullopt;
    here = std::move(up);
    current = above;
  }
  boardOwner_.emplace(working.st_uid);
  return working.st_uid;
}

bool Trust::mountLendsTrust(dev_t device) {
  for (const auto& [known, lends] : fuseMounts_) {
    if (known == device) return lends;
  }
  const std::optional<uid_t> mounter = fuseMounter(device);
  // While the board's owner is being found, it is not yet trusted: a board on a mount cannot
  // vouch for its own mounter.
  const bool lends = mounter && trustsOwner(*mounter);
  fuseMounts_.emplace_back(device, lends);
  return lends;
}

}  // namespace tagspin::host
