// Which terminals the driver takes: only a terminal on both sides, of a known type that can
// place the cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "platform/terminal_screen.h"

namespace {

TEST(TerminalProblem, NamesWhyATerminalCannotCarryTheScreen) {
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
  EXPECT_EQ(read(master, &byte, 1), -1);
  for (int fd : {master, slave, pipeFds[0], pipeFds[1]}) close(fd);
}

}  // namespace
