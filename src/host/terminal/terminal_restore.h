// Giving the terminal back as the run found it, on every way out: the normal end, exit() and
// every signal that ends or stops the process alike.
#pragma once

#include <signal.h>
#include <termios.h>

namespace tagspin::host {

// The steps of giving the terminal back on the normal path (finish, exit()), each reached with
// the caught signals blocked.
enum class RestoreStep {
  kBegun,      // nothing written yet
  kWritten,    // the scroll region reset and the cursor shown
  kModesBack,  // the modes found are back; the restore is still armed
  kDisarmed,   // the restore disarmed and the signal actions found put back
};

// What it takes to give the terminal back. A signal handler cannot reach the session object,
// so this one record, set while a session (or a key wait) holds the terminal, is the only
// state outside the run's record; everything in it is written before the terminal is changed
// and read only by the restore.
struct TerminalRestore {
  volatile sig_atomic_t active = 0;        // the modes are changed and must go back
  volatile sig_atomic_t owned = 0;         // the run may change and draw on the terminal
  volatile sig_atomic_t leftAlone = 0;     // there is a terminal, but this run leaves it alone
  volatile sig_atomic_t cursorHidden = 0;  // the run hid the cursor
  volatile sig_atomic_t scrollRegionSet = 0;
  volatile sig_atomic_t resumes = 0;  // times the run took the terminal again after a stop
  int fd = -1;
  int turnFd = -1;  // the device the run's turn on the terminal is locked through, or -1
  // The modes found when the run took the terminal: the run derives its own from them. Only
  // the run's normal path reads or writes them, never a handler.
  termios foundModes{};
  // The modes the restore sets: those found, or after a stop those found on continuing. The
  // stop handler writes them; the normal path reads them only with the caught signals blocked.
  termios giveBackModes{};
  bool handlersInstalled = false;
  struct sigaction previous[NSIG] = {};
  bool replaced[NSIG] = {};
  sigset_t caught{};  // the signals whose action the run replaced
  bool exitHookRegistered = false;
  // For tests alone: called at each step of a normal-path restore. Null in the program.
  void (*restoreStep)(RestoreStep) = nullptr;
};

// The one restore record of the process.
extern TerminalRestore restoreRecord;

// True when the calling process may use the terminal on fd: its process group is the
// terminal's foreground group. Asks without touching the terminal.
bool inForeground(int fd);

// Sets the terminal's modes while the run still has the terminal; a run that lost it (continued
// in the background) leaves the modes to their owner.
void applyModes(int fd, const termios& modes);

// Arms the restore for fd with the modes it has now, with every ending or stopping signal
// giving the terminal back first; false when fd is not a terminal.
bool holdTerminal(int fd);

// Gives the terminal back and puts back the signal actions holdTerminal found, with the caught
// signals blocked throughout: one that comes meanwhile acts once the terminal is back.
void releaseTerminal();

}  // namespace tagspin::host
