// The host's files as the program sees them: plain files, directories and
// devices, reached by host paths (absolute, or relative to the working
// directory). Every call answers 0 or the errno value that says why it failed;
// turning those into the program's error numbers happens in one place, above.
// The run trusts its own user, root, and the working directory's owner (the
// board's sysop) where no directory above the working directory may be written
// by anyone but its owner and root; a FUSE file system a stranger mounted lends
// no trust to the owners it shows. In every directory, a symbolic link on the
// way is followed only when it belongs to a trusted owner (and, where others may
// write the directory, has one name), and no link of /proc but the run's own
// standard streams by their whole names (kUntrustedLink otherwise); a file is
// written in place, or a FIFO or device opened, only when it belongs to a
// trusted owner and has one name, and a file with more names is read only when
// anyone may read it (kUntrustedFile otherwise). The opens never wait long for
// the other end of a FIFO: one that nobody serves fails with ENXIO.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/system/status.h"
#include "host/turn/directory_turn.h"

namespace tagspin::host {

// The program's own refusals, for which no errno value speaks; each is a refused access, and
// none leaves anything touched. An Errno holds them above every errno value.
enum class Refusal : Errno {
  // A symbolic link another user put into a directory others may write.
  kUntrustedLink = 0x10001,
  // In such a directory: a file of another user's, or one with more names than one, that would
  // be written in place; a FIFO or device of another user's.
  kUntrustedFile,
  // A file marked hidden or system, which is never written over.
  kMarkedFile,
};
inline constexpr Errno kUntrustedLink = static_cast<Errno>(Refusal::kUntrustedLink);
inline constexpr Errno kUntrustedFile = static_cast<Errno>(Refusal::kUntrustedFile);
inline constexpr Errno kMarkedFile = static_cast<Errno>(Refusal::kMarkedFile);

// kSpecial: what is neither a plain file nor a directory (a device, a FIFO, a socket).
enum class Kind { kMissing, kFile, kDirectory, kSpecial };

struct Attributes {
  Kind kind = Kind::kMissing;
  bool readOnly = false;  // the owner's write bit is clear (holds for root too)
  bool hidden = false;    // bit 0x2 of the DOS attribute record, when there is one
  bool system = false;    // bit 0x4 of the DOS attribute record
  // Which file it is: every name of one file (links included) gives the same pair.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// A moment of the host's clock, as file times are kept.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 to 999,999,999
  bool operator==(const Timestamp&) const = default;
};

// What tells one state of an open file from any other: which file it is, its size, and when
// its bytes and its record last changed.
struct FileStamp {
  bool plainFile = false;  // a regular file, not a device, FIFO or directory
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  Timestamp modified;
  Timestamp changed;
  bool operator==(const FileStamp&) const = default;
};

// A file open for reading from its start.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to n bytes; *got is 0 only at the end of the data. In a file with holes a read
  // that starts in data ends where the data does.
  [[nodiscard]] virtual Errno read(char* buffer, std::size_t n, std::size_t* got) = 0;
  // When the next read would start in a hole of the file (a stretch the disk keeps no data
  // for, which reads as NUL bytes), passes over it and gives in *length how many bytes it
  // holds: the next read starts behind it, as if they had been read. 0 when the next byte is
  // data or lies at the end, and always for a file without holes, which costs no look.
  [[nodiscard]] virtual Errno skipHole(std::uint64_t* length) {
    *length = 0;
    return 0;
  }
  // How the open file stands now. A host that cannot tell answers ENOTSUP.
  [[nodiscard]] virtual Errno stamp(FileStamp*) { return ENOTSUP; }
  // 0 when the file belongs to an owner the run trusts (its user, root, the board's owner; see
  // the links' rule above), else kUntrustedFile: for a file whose text steers the run.
  [[nodiscard]] virtual Errno trustedOwner() { return 0; }
};

// A file being written from its start. Until close() succeeds the old file
// (if any) is untouched; close() puts the new bytes in its place in one step
// and on the disk, its directory entry included. A file in a directory that
// refuses new entries is rewritten in place instead: close() writes the new
// bytes over the old from the start, then cuts the file to their length.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all n bytes or fails; a failed file is abandoned.
  [[nodiscard]] virtual Errno write(const char* data, std::size_t n) = 0;
  // Makes the written bytes the file's content; on failure the old content stays (only a
  // failed sync of the directory, after the new file took the old one's place, is reported
  // with the new content in place).
  [[nodiscard]] virtual Errno close() = 0;
  // After close() failed: true when the new content took the old one's place all the same (the
  // failure came later, from the directory's sync or the descriptor's close).
  virtual bool placed() const { return false; }
};

// A file open for reading and writing in place; it is never shortened.
class UpdateFile {
 public:
  virtual ~UpdateFile() = default;
  // The file's size in bytes (0 for a device).
  [[nodiscard]] virtual Errno size(std::uint64_t* bytes) = 0;
  // Reads up to n bytes at offset; *got is short only at the end of the data.
  [[nodiscard]] virtual Errno readAt(std::uint64_t offset, char* buffer, std::size_t n,
                                     std::size_t* got) = 0;
  // Writes all n bytes at offset (at the current place for a device) or none: a failed write
  // puts back the bytes it wrote over and takes away what it added behind the old end, unless
  // another writer has added bytes behind those since.
  [[nodiscard]] virtual Errno writeAt(std::uint64_t offset, const char* data, std::size_t n) = 0;
  // Writes all n bytes in one piece at the end of the file as it is at that moment, even while
  // other processes append to it too, and tells at which offset they begin (0 for a device);
  // a failed write takes back what it wrote, unless another writer has added bytes behind it.
  [[nodiscard]] virtual Errno append(const char* data, std::size_t n, std::uint64_t* at) = 0;
  // Puts every written byte into the file and releases it.
  [[nodiscard]] virtual Errno close() = 0;
};

// Whether a look reads the DOS marks (hidden and system), which cost a host a look of their own:
// a caller that asks only what and where the entry is leaves them (they stay false).
enum class Marks { kLeft, kRead };

// Where a look found an entry, for an open of the same path right after, which then need not find
// it again (and still opens what the name holds then). Only the host that made it reads it.
class Found {
 public:
  virtual ~Found() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // How many directories deep the working directory lies below the root.
  [[nodiscard]] virtual Errno workingDirectoryDepth(int* depth) = 0;
  // What the path names (symbolic links followed); a missing entry is kMissing, not an error.
  // *found, when asked for, gets where the entry was found (null when there is nothing an open
  // could take).
  [[nodiscard]] virtual Errno look(const std::string& path, Marks marks, Attributes* out,
                                   std::unique_ptr<Found>* found = nullptr) = 0;
  // The names in a directory, "." and ".." left out, in byte order. Only lists: nothing in it
  // changes.
  [[nodiscard]] virtual Errno listDirectory(const std::string& path,
                                            std::vector<std::string>* names) = 0;
  // Opens an existing file for reading; EAGAIN when another process holds a write lock on it.
  // found: what a look at the same path just found, if the caller has it.
  [[nodiscard]] virtual Errno openInput(const std::string& path, std::unique_ptr<InputFile>* file,
                                        std::unique_ptr<Found> found = nullptr) = 0;
  // Starts replacing (or creating) a file; EACCES for a read-only file, EAGAIN for a write lock
  // held elsewhere, kMarkedFile for a hidden or system file. found: as for openInput.
  [[nodiscard]] virtual Errno openOutput(const std::string& path, std::unique_ptr<OutputFile>* file,
                                         std::unique_ptr<Found> found = nullptr) = 0;
  // Opens a file for reading and writing, creating it empty when missing; EACCES when only
  // writing or nothing is allowed, EAGAIN for a write lock held elsewhere, kMarkedFile for a
  // hidden or system file.
  [[nodiscard]] virtual Errno openUpdate(const std::string& path,
                                         std::unique_ptr<UpdateFile>* file) = 0;
  // Takes the working directory's turn: this process alone among those that ask for it the same
  // way, waiting as patience says while others hold it: EAGAIN when one holder kept it for a
  // holder's patience, ETIMEDOUT when the whole patience ran out while it passed from one to
  // the next, EEXIST when what stands in its place is nothing this run can take it with and
  // this user may not set it aside, EACCES when this user may not write the directory, another
  // errno when the file system has no such lock. Only a user who may write the directory can
  // hold it; no file the program reads or writes is locked.
  [[nodiscard]] virtual Errno takeDirectoryTurn(TurnPatience patience,
                                                std::unique_ptr<DirectoryTurn>* turn) = 0;
  // Under the turn: takes away the temporary files a killed run of this user left in the working
  // directory, looking among listed (the run's own listing of it, else null to read it anew).
  virtual void sweepStaleFiles(const std::vector<std::string>* listed) = 0;
};

}  // namespace tagspin::host
