#pragma once
// Runs a program in a private tmux server for end-to-end tests: keys and mouse reports in, the
// screen (text and colours) out, and waits for an expected screen with a deadline.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using Ms = std::chrono::milliseconds;
constexpr Ms kDefaultWait{5000};

// One cell as the terminal shows it. Colours are the terminal's indices 0-15 (1 red, 4 blue,
// 8-15 bright), -1 the default colour, -2 a colour outside the 16.
struct CellStyle {
  int fg = -1, bg = -1;
  bool bold = false, underline = false, reverse = false;
  bool operator==(const CellStyle&) const = default;
};

struct Screen {
  std::vector<std::string> rows;               // UTF-8 text of each row
  std::vector<std::vector<CellStyle>> styles;  // per cell, only from a styled capture
  bool paneDead = false;

  bool Has(std::string_view text) const { return Find(text) >= 0; }
  // The first row holding `text`, -1 when none does.
  int Find(std::string_view text) const;
  // The cell's character as UTF-8 ("" outside the screen).
  std::string CharAt(int x, int y) const;
  CellStyle StyleAt(int x, int y) const;
  std::string Dump() const;  // every row, numbered, for failure messages
};

// Reads `capture-pane -p -e -N` output: SGR state carries from row to row, as tmux writes it.
Screen ParseStyledCapture(std::string_view text);

struct PaneState {
  bool dead = false;
  int status = -1;  // exit status once dead (when it exited)
  int signal = 0;   // the signal that ended it, 0 when none did
};

// What terminals and multiplexers set TERM to; the tests of keys and clicks run under each,
// with `env TERM=...` inside the pane.
inline const std::vector<std::string> kTerminalTypes = {
    "xterm-256color", "xterm", "screen-256color", "tmux-256color", "linux"};

// A terminal type as a test's name: "xterm-256color" is "xterm256color".
struct TermName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param;
    std::erase(name, '-');
    return name;
  }
};

struct SessionOptions {
  int cols = 80, rows = 25;
  std::string term = "tmux-256color";  // tmux's own
  std::vector<std::string> env;        // NAME=VALUE for the program
};

// Quotes a word for `sh -c`.
std::string ShellQuote(std::string_view word);

// `words` as the null-ended array exec and posix_spawn take; valid while `words` is.
std::vector<char*> CStrings(std::vector<std::string>& words);

// One tmux server on a private socket with one session running `argv` (run directly, no shell;
// pass {"sh", "-c", script} for one). The destructor kills the server and removes its
// directory, also when the test failed.
class TmuxSession {
 public:
  explicit TmuxSession(const std::vector<std::string>& argv, SessionOptions options = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // The session's private directory, also the program's working directory.
  const std::string& Dir() const { return dir_; }

  // Named keys as tmux knows them: F10, Escape, Enter, BTab, M-s (Alt+S), M-F2, C-Left, ...
  // Send Escape alone and wait for its effect: a key right after it arrives as Alt+key.
  bool Keys(std::initializer_list<std::string_view> names);
  bool Text(std::string_view text);  // literally, also raw escape sequences
  // Bytes exactly as given, however many and whatever they are, as a terminal passes a paste.
  bool Paste(std::string_view bytes);
  // SGR mouse reports at 0-based cells; button 0 left, 1 middle, 2 right.
  static std::string MouseReport(int code, int x, int y, bool release);
  bool MousePress(int x, int y, int button = 0);
  bool MouseDrag(int x, int y, int button = 0);
  bool MouseRelease(int x, int y, int button = 0);
  bool MouseWheel(int x, int y, bool down);
  bool Resize(int cols, int rows);
  // Closes the pane's terminal, as closing a terminal window does: its program gets SIGHUP.
  bool ClosePane();

  Screen Capture();
  Screen CaptureStyled();
  // Everything the pane showed, scrolled off lines included, wrapped lines joined.
  std::string History();
  // Polls every 10 ms until `done` holds for a capture or the time is up (or the pane died
  // with a screen that does not match). Last() keeps the final capture.
  bool WaitFor(const std::function<bool(const Screen&)>& done, Ms timeout = kDefaultWait,
               bool styled = false);
  bool WaitForText(std::string_view text, Ms timeout = kDefaultWait);
  const Screen& Last() const { return last_; }
  // The last capture and the pane's state, for failure messages.
  std::string Describe();

  PaneState State();
  bool WaitForExit(PaneState& state, Ms timeout = kDefaultWait);
  // A tmux format for the pane, e.g. "#{mouse_button_flag}".
  std::string Format(std::string_view format);

 private:
  bool Tmux(std::vector<std::string> args, std::string* out = nullptr);

  std::string dir_, socket_, error_;
  bool started_ = false;
  Screen last_;
};

// A `citac-sim` child process serving the simulated counter on a pseudo-terminal.
class SimProcess {
 public:
  struct Options {
    std::string link;                 // where the pty's link goes
    std::string record;               // file of received bytes; empty: none
    std::vector<std::string> faults;  // NAME or NAME=ARG each
    std::vector<std::string> extra;   // further arguments
    std::string binary;               // empty: the built citac-sim
  };
  SimProcess() = default;
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts it and waits until the link exists; false (with Error()) when it does not appear or
  // the simulator ends first.
  bool Start(const Options& options, Ms timeout = kDefaultWait);
  // SIGTERM, then waits (SIGKILL after the timeout). Returns the exit status, 128 + signal for
  // a signal, -1 when nothing was running.
  int Stop(Ms timeout = kDefaultWait);
  pid_t Pid() const { return pid_; }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace e2e
