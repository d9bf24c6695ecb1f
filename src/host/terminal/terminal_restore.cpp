#include "host/terminal/terminal_restore.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "host/system/posix_locks.h"
#include "host/system/stop_hook.h"

namespace tagspin::host {

TerminalRestore restoreRecord;

namespace {

// Tells a test's hook that the normal-path restore has reached step.
void reached(RestoreStep step) {
  if (restoreRecord.restoreStep != nullptr) restoreRecord.restoreStep(step);
}

// Async-signal-safe: writes and tcsetattr only. fromSignal: a signal cut the run short, so any
// escape sequence it may have cut in half is ended first; the normal path instead tells a
// test's hook of each step. The restore stays armed until the modes are back, so a signal
// that cuts it short still finds everything to give back.
void giveTerminalBack(bool fromSignal) {
  TerminalRestore& r = restoreRecord;
  if (!r.active) return;
  char bytes[32];
  size_t n = 0;
  auto add = [&](const char* s) {
    while (*s) bytes[n++] = *s++;
  };
  if (fromSignal) add("\x18");
  // Saving and restoring the cursor around the reset keeps it where it stands.
  if (r.scrollRegionSet)
    add("\x1b"
        "7\x1b[r\x1b"
        "8");
  if (r.cursorHidden) add("\x1b[?25h");
  if (n > 0) (void)writeAll(r.fd, std::string_view(bytes, n));  // the modes go back regardless
  if (!fromSignal) reached(RestoreStep::kWritten);
  tcsetattr(r.fd, TCSANOW, &r.giveBackModes);
  if (!fromSignal) reached(RestoreStep::kModesBack);
  r.cursorHidden = 0;
  r.scrollRegionSet = 0;
  r.active = 0;
}

// Signals the processor raises for the instruction that runs; run again, it raises them anew.
bool isFault(int signalNumber) {
  return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE ||
         signalNumber == SIGILL || signalNumber == SIGTRAP;
}

// Gives the terminal back, then lets the signal end the process as it would have without the
// run's handler.
extern "C" void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
  const int savedErrno = errno;
  giveTerminalBack(true);
  // The action the run found (the default, or a sanitizer's report) now takes the signal.
  sigaction(signalNumber, &restoreRecord.previous[signalNumber], nullptr);
  // A fault comes back as the instruction is retried; anything sent is sent again. The
  // handler does not block its own signal, so it acts right away.
  if (!(isFault(signalNumber) && info != nullptr && info->si_code > 0)) std::raise(signalNumber);
  errno = savedErrno;
}

void installStopHandler();

// Takes the terminal again after a stop, with the modes the run had at the stop; the modes
// found now are the ones given back at the end. In the background the terminal stays its
// owner's for the rest of the run. Async-signal-safe.
void retakeTerminal(const termios& runModes, bool hideCursor) {
  TerminalRestore& r = restoreRecord;
  r.resumes = r.resumes + 1;
  termios found;
  if (!inForeground(r.fd) || tcgetattr(r.fd, &found) != 0) {
    r.owned = 0;
    r.leftAlone = 1;
    return;
  }
  r.giveBackModes = found;
  if (hideCursor) {
    r.cursorHidden = 1;
    (void)writeAll(r.fd, "\x1b[?25l");  // a cursor left showing only shows
  }
  r.active = 1;
  tcsetattr(r.fd, TCSANOW, &runModes);
}

// How long a run that goes on after a stop waits to have its turn on the terminal back.
constexpr int kTurnBackMs = 5000;

// Ctrl-Z: gives the terminal back, stops, and on continuing takes the terminal again.
extern "C" void onStopSignal(int) {
  const int savedErrno = errno;
  TerminalRestore& r = restoreRecord;
  termios runModes;
  const bool held = r.active && r.owned && tcgetattr(r.fd, &runModes) == 0;
  const bool hidden = r.cursorHidden;
  giveTerminalBack(true);
  // A stopped run keeps no other run waiting, of the terminal or of the directory: both turns
  // go, and come back in the same order (the terminal's first) when it goes on.
  const int terminalTurn = r.turnFd;
  if (terminalTurn >= 0) releaseLock(terminalTurn);
  if (void (*letGo)() = stopHook.letGo.load()) letGo();
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);  // the process stops here and goes on with SIGCONT
  installStopHandler();
  // A turn not had back in time: the run goes on without it.
  if (terminalTurn >= 0) (void)takeWriteLock(terminalTurn, Deadline::after(kTurnBackMs));
  if (held) retakeTerminal(runModes, hidden);
  if (bool (*takeAgain)() = stopHook.takeAgain.load()) (void)takeAgain();
  errno = savedErrno;
}

// Puts onStopSignal in place for SIGTSTP.
void installStopHandler() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  // Nothing cuts the giving back short, but the handler's own stop acts at once.
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGTSTP);
  action.sa_flags = SA_NODEFER | SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

// Gives the terminal back from the normal path, the caught signals blocked meanwhile; with
// removeHandlers the signal actions found are put back too, before the signals are let in.
void giveTerminalBackBlocked(bool removeHandlers);

// exit() without finish(): the terminal goes back all the same.
extern "C" void onExit() { giveTerminalBackBlocked(false); }

// True for the signals whose default action ends the process and that a process may catch.
bool endsTheProcess(int signalNumber) {
  switch (signalNumber) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return false;
    default:
      return true;
  }
}

// Every signal that ends or stops the process gives the terminal back first, from now until
// removeSignalHandlers; the actions found are kept for it.
void installSignalHandlers() {
  TerminalRestore& r = restoreRecord;
  if (r.handlersInstalled) return;
  struct sigaction action = {};
  action.sa_sigaction = onEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&r.caught);
  for (int s = 1; s < NSIG; ++s) {
    r.replaced[s] = false;
    const bool stop = s == SIGTSTP;
    // The C library keeps some signals to itself.
    if ((!stop && !endsTheProcess(s)) || sigaction(s, nullptr, &r.previous[s]) != 0) continue;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (r.previous[s].sa_handler == SIG_IGN) continue;
    if (stop) {
      installStopHandler();
    } else {
      // Another signal cannot cut the restore short, but the handler's own raise acts at once.
      sigfillset(&action.sa_mask);
      sigdelset(&action.sa_mask, s);
      if (sigaction(s, &action, nullptr) != 0) continue;
    }
    r.replaced[s] = true;
    sigaddset(&r.caught, s);
  }
  r.handlersInstalled = true;
  if (!r.exitHookRegistered) r.exitHookRegistered = std::atexit(onExit) == 0;
}

// Puts back the actions installSignalHandlers found.
void removeSignalHandlers() {
  TerminalRestore& r = restoreRecord;
  if (!r.handlersInstalled) return;
  for (int s = 1; s < NSIG; ++s) {
    if (r.replaced[s]) sigaction(s, &r.previous[s], nullptr);
    r.replaced[s] = false;
  }
  r.handlersInstalled = false;
}

void giveTerminalBackBlocked(bool removeHandlers) {
  TerminalRestore& r = restoreRecord;
  sigset_t before;
  sigprocmask(SIG_BLOCK, &r.caught, &before);
  if (r.active) reached(RestoreStep::kBegun);
  giveTerminalBack(false);
  if (removeHandlers) {
    removeSignalHandlers();
    reached(RestoreStep::kDisarmed);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool inForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group > 0 && group == getpgrp();
}

void applyModes(int fd, const termios& modes) {
  if (restoreRecord.owned) tcsetattr(fd, TCSANOW, &modes);
}

bool holdTerminal(int fd) {
  TerminalRestore& r = restoreRecord;
  termios modes;
  if (tcgetattr(fd, &modes) != 0) return false;
  r.fd = fd;
  r.foundModes = modes;
  r.giveBackModes = modes;
  r.cursorHidden = 0;
  r.scrollRegionSet = 0;
  r.owned = 1;
  installSignalHandlers();
  r.active = 1;
  return true;
}

void releaseTerminal() { giveTerminalBackBlocked(true); }

}  // namespace tagspin::host
