// Which terminals the driver takes: only a terminal on both sides, of a known type that can
// place the cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/terminal_screen.h"

namespace {

TEST(TerminalProblem, NamesWhyATerminalCannotCarryTheScreen) {
  // The pseudo-terminal's slave side passes as a real terminal without needing one to run the
  // tests in; the pipe supplies descriptors that are open but are no terminal.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct Case {
    int in, out;
    const char* term;
    std::string says;  // empty: usable
  };
  const Case cases[] = {
      {slave, slave, "tmux-256color", ""},
      {slave, slave, "vt100", ""},
      {slave, slave, "dumb", "cannot use the terminal (TERM=dumb): it cannot place the cursor"},
      {slave, slave, "no-such-terminal", "(TERM=no-such-terminal): its type is unknown"},
      {slave, slave, "", "TERM is not set"},
      {pipeFds[0], slave, "tmux-256color", "the input is not a terminal"},
      {slave, pipeFds[1], "tmux-256color", "the output is not a terminal"},
  };
  for (const Case& c : cases) {
    std::string why = platform::TerminalProblem(c.in, c.out, c.term);
    if (c.says.empty())
      EXPECT_EQ(why, "") << c.term;
    else
      EXPECT_NE(why.find(c.says), std::string::npos) << c.term << ": " << why;
  }
  // Nothing reached the terminal while it was looked at.
  ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
  char byte;
  // The master is non-blocking, so a read with nothing to fetch fails at once instead of hanging.
  // The slave is still open here, so the failure is not caused by a hang-up.
  EXPECT_EQ(read(master, &byte, 1), -1);
  for (int fd : {master, slave, pipeFds[0], pipeFds[1]}) close(fd);
}

TEST(TerminalScreen, ATerminalItCannotUseIsReportedToTheCaller) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The constructor has to throw; reaching the line after it is the failure.
  try {
    platform::TerminalScreen screen(pipeFds[0], pipeFds[1], "xterm-256color");
    ADD_FAILURE() << "a pipe was taken for a terminal";
  } catch (const platform::TerminalUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("the input is not a terminal"), std::string::npos)
        << e.what();
  }
  for (int fd : pipeFds) close(fd);
}

// Whether this process holds the kernel's I/O accounting open.
bool ReadsIoAccounting() {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor that can no longer be resolved is skipped instead of ending
    // the test with an exception.
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.size() >= 3 && target.compare(target.size() - 3, 3, "/io") == 0) return true;
  }
  return false;
}

// What the pseudo-terminal's other side has been sent so far.
size_t Drain(int master) {
  size_t total = 0;
  char buf[4096];
  // Ends when read fails for want of data, so the master must be non-blocking; otherwise the last
  // read would wait for more output.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
  return total;
}

TEST(TerminalScreen, CountsItsBytesOnlyWhenAsked) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
  {
    platform::TerminalScreen screen(slave, slave, "xterm-256color");
    std::vector<platform::Cell> cells(static_cast<size_t>(screen.Columns()) * screen.Rows());
    // The second picture differs from this one in every cell, for example a in 0x1F against A in
    // 0x2E, so the second update cannot skip any cell as unchanged.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = {uint8_t('a' + i % 26), 0x1F};
    screen.Update(cells.data());
    EXPECT_FALSE(ReadsIoAccounting());
    EXPECT_EQ(screen.BytesWritten(), 0u);

    screen.CountBytes();
    EXPECT_TRUE(ReadsIoAccounting());
    // Throws away what was sent before counting began; left in place, it would be added to the
    // bytes seen and the two totals would differ.
    Drain(master);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = {uint8_t('A' + i % 26), 0x2E};
    screen.Update(cells.data());
    const size_t seen = Drain(master);
    // Each changed cell costs at least its character, and colours and cursor moves come on top.
    EXPECT_GT(seen, cells.size());
    EXPECT_EQ(screen.BytesWritten(), seen);
  }
  close(master);
  close(slave);
}

// Everything the pseudo-terminal's other side has been sent so far.
std::string ReadAll(int master) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The next event of the screen within a few seconds; a resize or nothing fails.
platform::InputEvent NextEvent(platform::TerminalScreen& screen) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  platform::InputEvent e;
  while (std::chrono::steady_clock::now() < until)
    if (screen.ReadInput(e, 100) && e.kind != platform::InputKind::Resize) return e;
  ADD_FAILURE() << "no event";
  return {};
}

// Under xterm's description (whose mouse key is the SGR report's start) clicks arrive as
// clicks; the terminal is asked for Alt as Esc and the key, and its own setting of that mode
// is given back however the screen ends.
TEST(TerminalScreen, ClicksArriveAndAltModeIsSavedAndRestoredUnderXterm) {
  for (bool viaSignalPath : {false, true}) {
    SCOPED_TRACE(viaSignalPath ? "restored as from a signal" : "closed");
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    std::string sent;
    {
      platform::TerminalScreen screen(slave, slave, "xterm-256color");
      sent = ReadAll(master);
      const size_t save = sent.find("\033[?1036s"), set = sent.find("\033[?1036h");
      EXPECT_NE(save, std::string::npos);
      EXPECT_LT(save, set);
      EXPECT_EQ(sent.find("\033[?1036r"), std::string::npos);
      const std::string typed = "\033[<0;5;3M\033[<0;5;3m\033[21~";
      ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      platform::InputEvent e = NextEvent(screen);
      EXPECT_EQ(e.kind, platform::InputKind::MouseDown);
      EXPECT_EQ(e.x, 4);
      EXPECT_EQ(e.y, 2);
      EXPECT_EQ(NextEvent(screen).kind, platform::InputKind::MouseUp);
      e = NextEvent(screen);
      EXPECT_EQ(e.kind, platform::InputKind::Key);
      EXPECT_EQ(e.keyCode, kb::F10);
      if (viaSignalPath) platform::RestoreTerminal();
      sent = ReadAll(master);
    }
    sent += ReadAll(master);
    EXPECT_NE(sent.find("\033[?1036r"), std::string::npos);
    close(master);
    close(slave);
  }
}

}  // namespace
