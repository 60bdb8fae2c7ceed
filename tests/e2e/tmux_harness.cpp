/*
 * Drives programs under test by running the `tmux` command line and a simulator child process, and
 * turns what comes back into screens and exit states. Each action of a session becomes one or more
 * short-lived tmux clients, which Tmux() starts through Run() on a private socket. Captures are
 * split or parsed into a Screen and kept in last_, which the failure text draws on. Waiting is
 * done by polling against a steady-clock deadline, both for screens and for the end of a process.
 * The session directory holds the socket, the configuration, the error log and paste data, so it
 * has to outlive the server.
 */
#include "tmux_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// Commands on the pane name this session with -t, because the same server also holds the watchdog
// session.
constexpr const char* kSession = "e2e";
constexpr Ms kPollEvery{10};

// Variables of our own environment that would change how the program or tmux behaves.
constexpr std::string_view kScrubbed[] = {"TMUX=", "TMUX_PANE=", "NO_COLOR=", "LINES=", "COLUMNS="};

// The prefixes in the list include the '=', so LINES=40 is dropped while a variable such as
// LINES_MAX=40 stays. Only tmux clients get this reduced copy; SimProcess hands on the full
// environment.
std::vector<std::string> CleanEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view var = *e;
    bool drop = false;
    for (std::string_view prefix : kScrubbed) drop = drop || var.starts_with(prefix);
    if (!drop) env.emplace_back(var);
  }
  return env;
}

// Runs argv (looked up in PATH) to its end with stdin from /dev/null, stdout collected when
// `out` is given and stderr appended to errFile. Returns the wait status, -1 when it did not
// start.
int Run(std::vector<std::string> argv, std::string* out, const std::string& errFile) {
  // Close-on-exec keeps the pipe's own descriptors out of the child. The dup2 action below makes
  // descriptor 1 without that flag, so only stdout survives the exec.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  std::vector<std::string> env = CleanEnvironment();
  std::vector<char*> args = CStrings(argv), envp = CStrings(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read() would never report the end of the
  // output.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return -1;
  }
  // The pipe is drained even when `out` is null, and before waitpid: a child blocked on a full
  // pipe would never exit.
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out) out->append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Empty lines are kept, and a final newline adds no extra entry: "a\n\n0\n" gives "a", "" and "0".
// Capture() relies on this to find its state line last.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Length of a character from its first byte. ASCII and stray continuation bytes count as 1, so a
// caller stepping through a row moves forward on malformed text too.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Applies the parameters of one SGR sequence, the part between "ESC[" and "m", on top of the style
// so far. Codes not handled here leave the style as it is.
void ApplySgr(std::string_view params, CellStyle& s) {
  std::vector<int> v;
  size_t start = 0;
  // The loop runs one step past the end to store the last number. Empty parameters therefore give
  // a single 0, which makes "ESC[m" a reset just like "ESC[0m".
  for (size_t i = 0; i <= params.size(); ++i) {
    if (i == params.size() || params[i] == ';' || params[i] == ':') {
      v.push_back(std::atoi(std::string(params.substr(start, i - start)).c_str()));
      start = i + 1;
    }
  }
  // Leaves i on the last number it used, so that the caller's ++i goes on behind the colour. For
  // "38;5;9" it returns 9 and skips two numbers; without the skip, the 1 in "38;5;1" would be
  // taken for bold. Palette numbers from 16 up and RGB colours give -2.
  auto extended = [&](size_t& i) {  // 38/48;5;n or 38/48;2;r;g;b
    if (i + 2 < v.size() && v[i + 1] == 5) {
      int n = v[i + 2];
      i += 2;
      return n < 16 ? n : -2;
    }
    if (i + 1 < v.size() && v[i + 1] == 2) i += 4;
    return -2;
  };
  // Numbers are applied from left to right, so "0;1;34" first clears the style and then sets bold
  // and blue. Bright colours land on 8-15: 91 becomes 91 - 90 + 8 = 9.
  for (size_t i = 0; i < v.size(); ++i) {
    int p = v[i];
    if (p == 0)
      s = CellStyle{};
    else if (p == 1)
      s.bold = true;
    else if (p == 4)
      s.underline = true;
    else if (p == 7)
      s.reverse = true;
    else if (p == 22)
      s.bold = false;
    else if (p == 24)
      s.underline = false;
    else if (p == 27)
      s.reverse = false;
    else if (p >= 30 && p <= 37)
      s.fg = p - 30;
    else if (p == 38)
      s.fg = extended(i);
    else if (p == 39)
      s.fg = -1;
    else if (p >= 40 && p <= 47)
      s.bg = p - 40;
    else if (p == 48)
      s.bg = extended(i);
    else if (p == 49)
      s.bg = -1;
    else if (p >= 90 && p <= 97)
      s.fg = p - 90 + 8;
    else if (p >= 100 && p <= 107)
      s.bg = p - 100 + 8;
  }
}

}  // namespace

// ---- screens ----------------------------------------------------------------------------

int Screen::Find(std::string_view text) const {
  for (size_t y = 0; y < rows.size(); ++y)
    if (rows[y].find(text) != std::string::npos) return static_cast<int>(y);
  return -1;
}

std::string Screen::CharAt(int x, int y) const {
  // Each UTF-8 character counts as one cell, so x is a count of characters and not a byte offset.
  // An x past the end of the row falls out of the loop and gives "".
  if (y < 0 || y >= static_cast<int>(rows.size()) || x < 0) return {};
  const std::string& row = rows[y];
  size_t i = 0;
  for (int cell = 0; i < row.size(); ++cell) {
    size_t len = Utf8Length(static_cast<unsigned char>(row[i]));
    if (cell == x) return row.substr(i, len);
    i += len;
  }
  return {};
}

CellStyle Screen::StyleAt(int x, int y) const {
  // Outside the captured cells the default style comes back. A plain Capture() fills no styles, so
  // after one that is the answer for every cell.
  if (y < 0 || y >= static_cast<int>(styles.size()) || x < 0 ||
      x >= static_cast<int>(styles[y].size()))
    return {};
  return styles[y][x];
}

std::string Screen::Dump() const {
  std::string out;
  char num[24];
  for (size_t y = 0; y < rows.size(); ++y) {
    std::snprintf(num, sizeof num, "%2zu|", y);
    out += num + rows[y] + "\n";
  }
  if (paneDead) out += "(pane dead)\n";
  return out;
}

// Walks the bytes once, adding one style for each character it appends, so that styles[y][x] and
// CharAt(x, y) speak of the same cell. Escape sequences add nothing to the row.
Screen ParseStyledCapture(std::string_view text) {
  Screen screen;
  CellStyle style;
  std::string row;
  std::vector<CellStyle> styles;
  auto endRow = [&] {
    screen.rows.push_back(std::move(row));
    screen.styles.push_back(std::move(styles));
    // A moved-from string or vector has an unspecified value, so both are cleared before the next
    // row is gathered.
    row.clear();
    styles.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      endRow();
      ++i;
    } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      // A control sequence ends at its first byte in 0x40-0x7E. Only those ending in 'm' change
      // the style, the others are skipped. A sequence cut off by the end of the text puts i past
      // the end, which stops the loop.
      size_t j = i + 2;
      while (j < text.size() && (text[j] < 0x40 || text[j] > 0x7E)) ++j;
      if (j < text.size() && text[j] == 'm') ApplySgr(text.substr(i + 2, j - i - 2), style);
      i = j + 1;
    } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == ']') {
      size_t j = text.find_first_of("\a\x1b", i + 2);  // OSC ends with BEL or ESC backslash
      i = j == std::string_view::npos ? text.size() : j + (text[j] == '\a' ? 1 : 2);
    } else if (c == 0x1B) {
      i += 2;
    } else {
      // A character cut off at the end of the text is shortened to the bytes that are there.
      size_t len = std::min(Utf8Length(c), text.size() - i);
      row.append(text.substr(i, len));
      styles.push_back(style);
      i += len;
    }
  }
  // A last row without a newline still counts, while text ending in a newline adds no empty row.
  if (!row.empty() || !styles.empty()) endRow();
  return screen;
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::vector<char*> CStrings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// ---- the session ------------------------------------------------------------------------

TmuxSession::TmuxSession(const std::vector<std::string>& argv, SessionOptions options) {
  char pattern[] = "/tmp/citac-e2e-XXXXXX";
  if (!mkdtemp(pattern)) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  socket_ = dir_ + "/sock";
  {
    std::ofstream conf(dir_ + "/tmux.conf");
    // With the status line off the pane gets all the rows asked for. remain-on-exit keeps the pane
    // after its program ends, so the final screen and exit state can still be read.
    conf << "set -g status off\n"
            "set -g remain-on-exit on\n"
            "set -g default-terminal "
         << options.term << "\n";
  }
  std::vector<std::string> args = {"new-session", "-d", "-s", kSession};
  args.insert(args.end(), {"-x", std::to_string(options.cols), "-y", std::to_string(options.rows)});
  args.insert(args.end(), {"-c", dir_, "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8"});
  args.insert(args.end(), {"-e", "TERM=" + options.term});
  // These come after the defaults above, so a test can replace one of them, for example with
  // LC_ALL=C.
  for (const std::string& var : options.env) args.insert(args.end(), {"-e", var});
  args.push_back("--");
  args.insert(args.end(), argv.begin(), argv.end());
  started_ = true;  // from here on the destructor kills whatever server came up
  // The server starts with a watchdog: should this process die without its destructor (killed
  // at a timeout), the server and the directory go a second later instead of staying behind.
  std::string watch = "while kill -0 " + std::to_string(getpid()) +
                      " 2>/dev/null; do sleep 1; done; tmux -S " + ShellQuote(socket_) +
                      " kill-server; rm -rf " + ShellQuote(dir_);
  // The watchdog session comes first, so it is the command that starts the server with the
  // configuration. The test's program runs only if that worked.
  if (!Tmux({"new-session", "-d", "-s", "watchdog", "--", "sh", "-c", watch}) ||
      !Tmux(std::move(args)))
    error_ = "tmux new-session failed: " + Describe();
}

TmuxSession::~TmuxSession() {
  // The server is stopped before its directory goes, since the client needs the socket in there to
  // reach it.
  if (started_) Tmux({"kill-server"});
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool TmuxSession::Tmux(std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), {"tmux", "-S", socket_, "-f", dir_ + "/tmux.conf"});
  // stderr of every client is appended to one file, from which Describe() quotes it later. A
  // status of -1, for a client that did not start, has to be ruled out before the wait macros are
  // applied.
  int status = Run(std::move(args), out, dir_ + "/tmux.err");
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TmuxSession::Keys(std::initializer_list<std::string_view> names) {
  std::vector<std::string> args = {"send-keys", "-t", kSession};
  for (std::string_view n : names) args.emplace_back(n);
  return Tmux(std::move(args));
}

bool TmuxSession::Text(std::string_view text) {
  return Tmux({"send-keys", "-t", kSession, "-l", std::string(text)});
}

bool TmuxSession::Paste(std::string_view bytes) {
  // The bytes travel through a file because a command-line argument ends at the first NUL byte.
  // The inner scope closes the file before tmux loads it.
  const std::string file = dir_ + "/paste";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  // -r keeps line feeds as they are; -d drops the buffer afterwards.
  return Tmux({"load-buffer", "-b", "paste", file}) &&
         Tmux({"paste-buffer", "-d", "-r", "-b", "paste", "-t", kSession});
}

std::string TmuxSession::MouseReport(int code, int x, int y, bool release) {
  char buf[48];
  // The protocol counts cells from 1, and the final letter tells press (M) from release (m): a
  // left press at cell 10,5 is ESC[<0;11;6M.
  std::snprintf(buf, sizeof buf, "\033[<%d;%d;%d%c", code, x + 1, y + 1, release ? 'm' : 'M');
  return buf;
}

bool TmuxSession::MousePress(int x, int y, int button) {
  return Text(MouseReport(button, x, y, false));
}
bool TmuxSession::MouseDrag(int x, int y, int button) {
  // 32 is the motion flag added to the button number, so a drag with the left button has code 32
  // and with the right one 34.
  return Text(MouseReport(32 + button, x, y, false));
}
bool TmuxSession::MouseRelease(int x, int y, int button) {
  return Text(MouseReport(button, x, y, true));
}
bool TmuxSession::MouseWheel(int x, int y, bool down) {
  return Text(MouseReport(down ? 65 : 64, x, y, false));
}

bool TmuxSession::Resize(int cols, int rows) {
  return Tmux(
      {"resize-window", "-t", kSession, "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

bool TmuxSession::ClosePane() {
  return Tmux({"kill-pane", "-t", kSession});
}

Screen TmuxSession::Capture() {
  std::string out;
  Screen screen;
  // Both commands go in one client call, so the dead flag is read right after the screen it
  // belongs to. If the call fails, an empty screen is returned and also replaces last_.
  if (Tmux({"capture-pane", "-p", "-t", kSession, ";", "display", "-p", "-t", kSession,
            "#{pane_dead}"},
           &out)) {
    screen.rows = SplitLines(out);
    if (!screen.rows.empty()) {
      screen.paneDead = screen.rows.back() == "1";
      screen.rows.pop_back();
    }
  }
  return last_ = screen;
}

std::string TmuxSession::History() {
  std::string out;
  Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", kSession}, &out);
  return out;
}

Screen TmuxSession::CaptureStyled() {
  std::string out;
  Screen screen;
  // -e writes the colours as SGR sequences and -N keeps trailing blanks, whose background would
  // otherwise be lost.
  if (Tmux({"capture-pane", "-p", "-e", "-N", "-t", kSession, ";", "display", "-p", "-t", kSession,
            "#{pane_dead}"},
           &out)) {
    // The state line comes last, after the pane's rows.
    size_t cut = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    // The search began before the final newline and so found the one ahead of the state line: for
    // "ab\n0\n" cut is 2, the state is "0\n" and the rows are "ab\n".
    std::string state = cut == std::string::npos ? out : out.substr(cut + 1);
    screen = ParseStyledCapture(cut == std::string::npos ? "" : out.substr(0, cut + 1));
    screen.paneDead = state.starts_with("1");
  }
  return last_ = screen;
}

bool TmuxSession::WaitFor(const std::function<bool(const Screen&)>& done, Ms timeout, bool styled) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // At least one capture is made, even with a timeout of zero. `done` is asked before the dead
    // flag is looked at, so a program's final screen can still match.
    Screen s = styled ? CaptureStyled() : Capture();
    if (done(s)) return true;
    // A dead pane shows its final screen: no use waiting longer.
    if (s.paneDead || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
}

bool TmuxSession::WaitForText(std::string_view text, Ms timeout) {
  return WaitFor([&](const Screen& s) { return s.Has(text); }, timeout);
}

std::string TmuxSession::Describe() {
  // Takes the pane's state afresh but shows the screen of the last capture, the one a failed wait
  // judged.
  PaneState st = State();
  std::string out = last_.Dump();
  out += "pane: " + std::string(st.dead ? "dead" : "alive");
  if (st.dead)
    out += ", status " + std::to_string(st.status) + ", signal " + std::to_string(st.signal);
  std::ifstream err(dir_ + "/tmux.err");
  std::string line;
  while (std::getline(err, line)) out += "\ntmux: " + line;
  return out;
}

PaneState TmuxSession::State() {
  // For a living pane the last two fields are blank, so status stays -1 and signal 0. When tmux
  // cannot be asked, the text is empty and the pane counts as alive.
  PaneState st;
  std::istringstream in(Format("#{pane_dead} #{pane_dead_status} #{pane_dead_signal}"));
  std::string dead, status, sig;
  in >> dead >> status >> sig;
  st.dead = dead == "1";
  if (!status.empty()) st.status = std::atoi(status.c_str());
  if (!sig.empty()) st.signal = std::atoi(sig.c_str());
  return st;
}

namespace {

// How a process that has ended but is not yet reaped ended, from its wait status in
// /proc/PID/stat (field 52). False while it still runs or cannot be read.
bool ZombieStatus(const std::string& pid, PaneState& state) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (pid.empty() || !std::getline(in, line)) return false;
  // The program name in parentheses may itself hold blanks or ')', so fields are counted from the
  // last ')'. The first one after it is field 3, which puts field 52 at index 52 - 3 = 49.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // Fields from the third on: f[0] is the state, f[49] the wait status.
  if (f.size() < 50 || f[0] != "Z") return false;
  int status = std::atoi(f[49].c_str());
  if (WIFEXITED(status)) state.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) state.signal = WTERMSIG(status);
  return true;
}

}  // namespace

// True means the pane is dead. If the deadline passes before the ending is known, the result can
// be true with status still -1 and signal 0.
bool TmuxSession::WaitForExit(PaneState& state, Ms timeout) {
  const std::string pid = Format("#{pane_pid}");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    state = State();
    // tmux marks the pane dead when its terminal closes, and learns how the program ended only
    // once it has reaped it, which under load can lag far behind: read it off the process.
    if (state.dead && (state.status >= 0 || state.signal > 0)) return true;
    if (state.dead && ZombieStatus(pid, state)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return state.dead;
    std::this_thread::sleep_for(kPollEvery);
  }
}

std::string TmuxSession::Format(std::string_view format) {
  std::string out;
  Tmux({"display", "-p", "-t", kSession, std::string(format)}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ---- the simulated counter --------------------------------------------------------------

bool SimProcess::Start(const Options& options, Ms timeout) {
  // A child from an earlier Start() is ended first, so one object owns at most one process.
  Stop();
  error_.clear();
  std::string binary = options.binary;
#ifdef CITAC_SIM_BIN
  if (binary.empty()) binary = CITAC_SIM_BIN;
#endif
  std::vector<std::string> argv = {binary, "--link", options.link};
  if (!options.record.empty()) argv.insert(argv.end(), {"--record", options.record});
  for (const std::string& f : options.faults) argv.insert(argv.end(), {"--fault", f});
  argv.insert(argv.end(), options.extra.begin(), options.extra.end());
  std::vector<char*> args = CStrings(argv);
  if (int rc = posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ); rc != 0) {
    // After a failed spawn the pid has no defined value; -1 keeps Stop() from signalling some
    // other process.
    pid_ = -1;
    error_ = "cannot start " + binary + ": " + std::strerror(rc);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    struct stat st;
    // lstat looks at the link itself, so it need not be possible to open what it points to.
    if (lstat(options.link.c_str(), &st) == 0) return true;
    int status = 0;
    // This call reaps the child, after which its pid may be reused, so pid_ is forgotten at once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = binary + " ended before making " + options.link + " (status " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
               ")";
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Stop() waits with its own default timeout, so a failed start can take that much longer
      // than `timeout`.
      Stop();
      error_ = options.link + " did not appear in time";
      return false;
    }
    std::this_thread::sleep_for(Ms(5));
  }
}

int SimProcess::Stop(Ms timeout) {
  // Makes a second call harmless, which the destructor needs after an explicit Stop().
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught, so the blocking wait that follows ends and reaps the child. The
      // result is then 128 + 9 = 137, unless the child had just ended by itself.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(Ms(5));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace e2e
