// The note a run leaves beside the position file it writes: where its walk through the trail
// text file stopped, so that the next run can take the walk up there instead of at line 1.
// A note only ever saves reading: it is taken when every part of it fits the run, and a run
// without it selects, writes and shows exactly the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_state.h"
#include "host/files/file_system.h"

namespace tagspin {

// The extended attribute of the position file that holds the note.
inline constexpr char kWalkNoteAttribute[] = "user.tagspin.walk";
// The longest note written or read; a longer attribute is no note.
inline constexpr std::size_t kMostWalkNoteBytes = 1024;

// The state of the walk from line 1 at a line start, for one trail text file as it stood.
struct WalkNote {
  host::FileStamp trail;     // the trail text file as the walk found it (a plain file)
  std::string trailName;     // its name as the run named it
  float position = 0;        // the line position the note serves, exactly
  std::uint64_t offset = 0;  // where the line to read next begins
  float counter = 0;         // the line counter there, after the line before was read
  // The last non-empty line before the offset, if any: where it begins and its length as read.
  bool selected = false;
  std::uint64_t selectedOffset = 0;
  std::uint32_t selectedLength = 0;
};

// The note as text: one line of named fields in a fixed order, its check sum last.
std::string walkNoteText(const WalkNote& note);

// The note the text holds; nullopt when the text is not exactly one that walkNoteText gives,
// its check sum does not match, or its parts cannot belong together (an offset outside the
// file, a counter that no walk reaches, a selected line not before the offset).
std::optional<WalkNote> walkNoteFrom(std::string_view text);

// Whether the file changed at least a second before now: a change within the same tick of the
// host's clock as a stamp taken now could not be told from it afterwards.
bool changedLongEnoughAgo(const host::Timestamp& changed, const host::Timestamp& now);

// Where a remembered walk lets this walk start, and whether this walk may be remembered.
struct WalkStart {
  std::optional<WalkNote> note;  // the walk the last run noted, when it is this walk's
  host::FileStamp trail;         // the trail text file as this walk found it
  bool rememberable = false;     // the file stood still long enough for a note to hold
};

// Where a walk ended, as the note for the next run needs it.
struct WalkEnd {
  bool atEnd = false;
  std::uint64_t offset = 0;
  bool selected = false;
  std::uint64_t selectedOffset = 0;
  std::uint32_t selectedLength = 0;
};

// Where a remembered walk lets the walk of the trail text file (trail, open for it) start: the note
// the last run left (s.positionNote) when it describes this walk, the run's own from line 1
// with the counter at 1: the same position, the same name, the same file with the same size
// and times. The clock is read before the file's stamp, so a change after the stamp bears a
// later time than one a second before the clock. Reads nothing from the file.
WalkStart findWalkStart(const RunState& s, host::InputFile& trail);

// Notes in s.walkNote where this walk ended, for the position file the run writes, when the
// walk may be remembered and its end makes a note the next run would take; empty otherwise.
void rememberWalkEnd(RunState& s, const WalkStart& start, const WalkEnd& end);

}  // namespace tagspin
