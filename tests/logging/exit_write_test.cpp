// The readings still buffered reach the file when the program ends by a signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging_fixture.h"
#include "platform/exit_guard.h"

namespace {

using logging::LoggingRun;
using logging::StartResult;

// Drives a logging run until readings sit in its buffer, then checks that the exit path puts them
// in the file once, in order and in the run's own format. WritePendingAtExit takes no run: it acts
// on the one that is armed, so the tests call it directly, after a run was destroyed, and through
// real signals in a forked child. An interval of n seconds also means a flush at n readings, which
// decides how many remain pending.
class ExitWrite : public LoggingFixture {};

TEST_F(ExitWrite, CleanUpWritesTheBufferedLinesOnceInTheRunsFormat) {
  WriteAll(file, "old\r\n\x1a");
  clock.SetTimeOfDay({6, 0, 0, 50});
  ASSERT_EQ(run.StartRun(5, true), StartResult::Started);
  IdleForReadings(3);
  ASSERT_EQ(FileText(), "old\r\n\x1a");
  LoggingRun::WritePendingAtExit();
  const std::string lines = "old\r\n6:00:05    V1\r\n6:00:10    V2\r\n6:00:15    V3\r\n";
  EXPECT_EQ(FileText(), lines);
  LoggingRun::WritePendingAtExit();
  EXPECT_TRUE(run.EndRun().ok());
  EXPECT_EQ(FileText(), lines) << "nothing written twice";
}

TEST_F(ExitWrite, CleanUpAfterAFlushWritesOnlyWhatCameSince) {
  ASSERT_EQ(run.StartRun(2, false), StartResult::Started);
  // The interval of 2 flushes V1 and V2 together, which leaves V3 alone in the buffer.
  IdleForReadings(3);
  ASSERT_EQ(FileText(), Lines(1, 2));
  LoggingRun::WritePendingAtExit();
  EXPECT_EQ(FileText(), Lines(1, 3));
}

TEST_F(ExitWrite, CleanUpWritesReadingsThatAFailedFlushKept) {
  {
    FullDisk full;
    ASSERT_EQ(run.StartRun(2, false), StartResult::Started);
    IdleForReadings(2);
    ASSERT_FALSE(state.Measuring);
  }
  // The operator chose another file meanwhile.
  const std::string other = dir / "other.mer";
  WriteAll(other, "");
  // Pending readings go to whatever file is bound when they are written, so V1 and V2 land here
  // and the first file stays empty.
  state.OutputFile.Bind(other);
  LoggingRun::WritePendingAtExit();
  EXPECT_EQ(ReadAll(other), Lines(1, 2));
  EXPECT_EQ(FileText(), "");
}

TEST_F(ExitWrite, ARunThatGoesAwayWritesItsReadings) {
  {
    logging::LoggingState other;
    other.OutputFile.Bind(dir / "other.mer");
    ASSERT_TRUE(other.OutputFile.Create().ok());
    // Declared after its state, so it is destroyed first and can still write through that state at
    // the closing brace.
    LoggingRun second(
        other, clock, [](std::string& v) { v = "X"; }, sink);
    ASSERT_EQ(second.StartRun(3, false), StartResult::Started);
    second.TakeSample();
    second.TakeSample();
    EXPECT_EQ(ReadAll(dir / "other.mer"), "");
  }
  EXPECT_EQ(ReadAll(dir / "other.mer"), "X\r\nX\r\n");
  LoggingRun::WritePendingAtExit();  // the run that went away is no longer the one armed
  EXPECT_EQ(ReadAll(dir / "other.mer"), "X\r\nX\r\n");
}

// A child logs at interval 5 with its signal handling in place, is stopped by `sig` after
// three readings, and must leave them in the file.
TEST_F(ExitWrite, EndSignalsLeaveTheBufferedReadingsInTheFile) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(state.OutputFile.Rewrite().ok());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      platform::InstallExitSignalHandlers();
      if (run.StartRun(5, false) != StartResult::Started) _exit(3);
      IdleForReadings(3);
      if (state.SampleCount != 3 || !FileText().empty()) _exit(4);
      if (write(ready[1], "r", 1) != 1) _exit(5);
      for (;;) pause();
    }
    // With the parent's write end closed, a child that exits early makes the read return 0 instead
    // of blocking.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The child must exit by itself rather than die of the signal; SIGTERM, 15, gives 143.
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(FileText(), Lines(1, 3));
  }
}

}  // namespace
