// The temporary files the replaced files are written under, and the sweep of those a killed
// run left behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tagspin::host {

// The temporary files of the replaced files begin so; a run killed before its rename leaves one.
inline constexpr std::string_view kTemporaryPrefix = ".tagspin-";

// A name in the directory that no 8.3 name can match: the prefix, the process id in decimal, a
// hyphen, then the clock's nanoseconds and the attempt in lower-case hexadecimal. Each attempt
// gives another name.
std::string temporaryName(pid_t process, int attempt);

// The process id in a name made by temporaryName, or 0 when the name is not exactly of that
// form (nothing before or after it, no leading zero, no capital letter).
pid_t temporaryNameProcess(std::string_view name);

// Whether an entry whose status is st (not followed through a link) is a leftover the run of
// user may take away: a plain file of one name that belongs to user, whose process is gone,
// and that nothing has written to for more than ten minutes (now and the file's time in
// seconds of the host's clock).
bool isStaleTemporary(const struct stat& st, uid_t user, bool processGone, std::int64_t now);

// Removes from the directory the leftovers of the run's own user, as isStaleTemporary says,
// never through a link. Each is looked at anew. Where the run listed the directory already, the
// names of that listing are given as listed and the directory is not read again (a
// leftover made since then is left to a later run); otherwise it is read once, and a directory
// that cannot be read is left.
void sweepStaleTemporaryFiles(int directory, const std::vector<std::string>* listed = nullptr);

}  // namespace tagspin::host
