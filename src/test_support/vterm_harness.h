// The real program at a real terminal, as far as a test can have one: the binary runs in a
// pseudo-terminal whose other side feeds a terminal emulator (libvterm). The emulator draws
// what the program writes and answers its questions (the cursor position report), and the
// test reads the emulated screen back.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tagspin::testing {

// How a start places the program on the terminal. Beyond the plain case (the program alone,
// leading its own session) a stand-in for the caller's shell leads the session and starts the
// programs, and the harness's exit status is the shell's: 0 when every program ended with 0,
// else the first other status (a program's exit status, or 128 + its signal).
struct Launch {
  enum class Group {
    kOwnSession,     // the program leads the terminal's session (one run only)
    kScript,         // started with & by a script without job control: the shell's group
    kForegroundJob,  // a job of its own that the shell made the terminal's foreground
    kBackgroundJob,  // a job of its own left in the background (tagspin &, timeout)
  };
  Group group = Group::kOwnSession;
  int runs = 1;                          // programs started at once, in one process group
  rlim_t fileSizeLimit = RLIM_INFINITY;  // with the signal for passing it at its default
  std::string stdoutPath;                // non-empty: standard output goes to this file
  std::string stderrPath;                // non-empty: standard error goes to this file
  // Set: the program is this function, called in the started process in place of the tagspin
  // binary (the host layer's own code at the terminal); its result is the exit status.
  std::function<int()> entry;
  // The kernel refuses to put bytes into the terminal's input (TIOCSTI fails with EIO), as it
  // does under dev.tty.legacy_tiocsti=0; a seccomp filter of the started process refuses it.
  bool refuseInputInjection = false;

  // The host layer's own code as a job of its own in the foreground, as a shell starts it:
  // Ctrl-Z can stop it.
  static Launch foregroundJob(std::function<int()> entry) {
    Launch launch;
    launch.group = Group::kForegroundJob;
    launch.entry = std::move(entry);
    return launch;
  }
};

class TerminalHarness {
 public:
  // An emulated terminal of rows by columns, blank, cursor at row 1, column 1.
  explicit TerminalHarness(int rows = 25, int columns = 80);
  // Kills a program still running and frees the terminal.
  ~TerminalHarness();
  TerminalHarness(const TerminalHarness&) = delete;
  TerminalHarness& operator=(const TerminalHarness&) = delete;

  // Draws bytes on the emulated screen as if something before the program had written them.
  void draw(std::string_view bytes);
  // Puts the emulator's cursor at row, column (from 1); the program's position query then
  // gets this answer.
  void placeCursor(int row, int column);
  // While held, the emulator's answers (the cursor position report) are kept back.
  void holdAnswers(bool hold);
  // Lets the held answers go and types bytes right behind them, in one write: a user who types
  // in the same burst as the answer arrives.
  void releaseAnswersThenType(std::string_view bytes);
  // Sets an environment variable for the program, or with nullopt removes it. The locale
  // variables LC_ALL, LC_CTYPE and LANG are removed unless set here: no locale is chosen. TERM
  // is xterm and INSIDE_EMACS removed unless set here.
  void setEnvironment(const std::string& name, std::optional<std::string> value);
  // Tells the program (through the terminal's window size) that the screen has rows by
  // columns, whatever the emulator's own size.
  void reportSize(int rows, int columns);
  // Limits the program's address space (RLIMIT_AS) to bytes.
  void limitAddressSpace(rlim_t bytes) { addressSpaceLimit_ = bytes; }

  // Starts the tagspin binary in directory with arguments; the pseudo-terminal is its
  // controlling terminal and standard input, output and error, except that a non-empty
  // stdoutPath sends standard output to that file instead.
  void start(const std::string& directory, const std::vector<std::string>& arguments = {},
             const std::string& stdoutPath = "");
  // Starts the tagspin binary in directory with arguments as launch tells.
  void start(const std::string& directory, const std::vector<std::string>& arguments,
             const Launch& launch);
  // Starts /bin/sh -c script in directory as a login script runs at this terminal: the shell
  // leads the terminal's session, with the program's environment, and finds the tagspin binary
  // as `tagspin` on its PATH.
  void startScript(const std::string& directory, const std::string& script);
  // Passes output to the emulator until done() holds or the program has ended and its output
  // is read; true when done() held. done is asked after every piece of output.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);
  // Passes output on until the program ends; its exit status, or 128 + the signal that ended
  // it; -1 on timeout.
  int wait(int timeoutMs = 10000);
  // Passes output on until bytes have appeared in the program's output.
  bool waitForOutput(std::string_view bytes, int timeoutMs = 10000);
  // Passes output on for up to ms and tells whether the program is still running.
  bool stillRunningAfter(int ms);
  // Types bytes on the keyboard.
  void type(std::string_view bytes);
  // Types key, again each second up to attempts times, until the program ends (a key typed
  // while the program throws keys away is lost): its exit status, -1 when it did not end.
  int typeUntilEnded(std::string_view key, int attempts = 10);
  // Sends a signal to the program (the first one a shell stand-in started).
  void signal(int signalNumber);
  // Passes output on until the program is stopped by job control; false on timeout.
  bool waitUntilStopped(int timeoutMs = 10000);
  // As `bg` at a shell after Ctrl-Z: the shell stand-in of a foreground job takes the terminal
  // back for its own group, then continues the stopped job in the background.
  void continueInBackground();
  // Types bytes that end a line while the terminal is in line mode, and waits until the
  // terminal has taken them in (keys typed reach its input a little later).
  void typeLine(std::string_view bytes);
  // Takes everything waiting in the terminal's input, as the next program to read it gets it
  // (the modes are set aside for the read and put back).
  std::string takeInput();
  // The path of the terminal device the program runs at (/dev/pts/N).
  std::string deviceName() const;
  // Whether the kernel lets a process put bytes into the input of its controlling terminal
  // (TIOCSTI), tried in a pseudo-terminal of its own.
  static bool inputInjectionAllowed();
  // Whether a started process can be made to meet a kernel that refuses TIOCSTI
  // (Launch::refuseInputInjection needs seccomp filters).
  static bool inputInjectionRefusable();

  // The terminal's modes as the program left them (or holds them now).
  termios modes() const;
  // Sets the terminal's modes, as the user's shell or `stty` would before the program starts.
  void setModes(const termios& modes);
  // Row (from 1) as UTF-8 text, one character per cell, blanks for empty cells.
  std::string row(int row) const;
  // The row without its trailing blanks.
  std::string trimmedRow(int row) const;
  // The whole screen, rows joined with line feeds, trailing blanks dropped.
  std::string screenText() const;
  // The cursor's row and column, from 1.
  int cursorRow() const;
  int cursorColumn() const;
  bool cursorVisible() const { return cursorVisible_; }
  int bells() const { return bells_; }
  // Every byte the program wrote to the terminal.
  const std::string& output() const { return output_; }

 private:
  struct Callbacks;
  friend struct Callbacks;
  void readAvailable();
  void sendAnswers();
  bool reap();

  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  pid_t program_ = -1;  // the first program, when a shell stand-in started it
  int status_ = -1;
  bool holdAnswers_ = false;
  // The emulator takes escape sequences whatever terminal the tests run at.
  std::map<std::string, std::optional<std::string>> environment_ = {{"LC_ALL", std::nullopt},
                                                                    {"LC_CTYPE", std::nullopt},
                                                                    {"LANG", std::nullopt},
                                                                    {"TERM", "xterm"},
                                                                    {"INSIDE_EMACS", std::nullopt}};
  rlim_t addressSpaceLimit_ = RLIM_INFINITY;
  std::string answers_;
  std::string output_;
  bool cursorVisible_ = true;
  int bells_ = 0;
};

}  // namespace tagspin::testing
