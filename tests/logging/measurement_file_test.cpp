// The measurement file: line format, existence test, preparation and the DOS append convention.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "logging/logging_run.h"
#include "logging_fixture.h"

namespace {

// Run once, right after the process next measures the end of the file `interleavedFile` names
// with lseek: another writer's turn between an appender's look at the end and its write.
std::function<void()> interleaved;
struct stat interleavedFile {};

}  // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept {
  using Lseek = off_t (*)(int, off_t, int);
  static const auto real = reinterpret_cast<Lseek>(dlsym(RTLD_NEXT, "lseek"));
  const off_t at = real(fd, offset, whence);
  struct stat st {};
  if (whence == SEEK_END && interleaved && fstat(fd, &st) == 0 &&
      st.st_ino == interleavedFile.st_ino && st.st_dev == interleavedFile.st_dev)
    std::exchange(interleaved, nullptr)();
  return at;
}

namespace {

using logging::FileResult;
using logging::MeasurementFile;
using logging::OutputStep;
using logging::Presence;

// Checks the measurement file from single lines up to the choice of an output file. Lines are
// formatted into a caller's buffer, and a file object bound to a path is tested, created, emptied,
// continued or appended to, with failures returned as error numbers. The later tests go through
// the logging run, which combines these operations into steps for the file dialog and keeps the
// ready flag and the bound name in the shared state. Each test works in its own scratch directory,
// and permission checks run in a forked child.
std::string Line(bool stamped, logging::Stamp stamp, std::string_view value) {
  char buf[logging::maxLineLength];
  return std::string(buf, logging::FormatLine(buf, stamped, stamp, value));
}

MeasurementFile Bound(const std::string& path) {
  MeasurementFile f;
  f.Bind(path);
  return f;
}

// Runs `body` in a child without the superuser's rights (file permissions must count) and
// gives its result: the tests run as root in some places.
bool AsOrdinaryUser(const std::function<bool()>& body) {
  // A failed expectation in the child would not reach the parent's test result, so the body
  // answers with a bool that travels as the exit status.
  pid_t pid = fork();
  if (pid == 0) {
    // The group has to be dropped first, because after setuid the process no longer has the right
    // to change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MeasurementFile, LinesCarryAnOptionalStampAndTheValueCutToTen) {
  // The numbers in a stamp are printed as given, without a range check. The last case is the
  // longest line, 17 characters of stamp, 4 spaces, 10 of value and 2 for the line end: 33 in all,
  // which must fit maxLineLength.
  const std::vector<std::tuple<bool, logging::Stamp, std::string, std::string>> cases = {
      {false, {}, "1.2345", "1.2345\r\n"},
      {false, {}, "12345678901234", "1234567890\r\n"},
      {false, {}, " 0 0 ", " 0 0 \r\n"},
      {true, {0, 0, 5}, "1", "0:00:05    1\r\n"},
      {true, {9, 5, 7}, "abc", "9:05:07    abc\r\n"},
      {true, {23, 59, 59}, "12345678901234", "23:59:59    1234567890\r\n"},
      {true, {10, 10, 10}, "x", "10:10:10    x\r\n"},
      {true, {65535, 65535, 65535}, "1234567890", "65535:65535:65535    1234567890\r\n"},
  };
  for (const auto& [stamped, stamp, value, line] : cases)
    EXPECT_EQ(Line(stamped, stamp, value), line);
}

TEST(MeasurementFile, OnlyANameThatNamesNothingIsMissing) {
  TempDir dir{"citac-log"};
  WriteAll(dir / "old.mer", "1\r\n");
  WriteAll(dir / "plain", "");
  std::filesystem::create_directory(dir / "sub.mer");
  ASSERT_EQ(mkfifo((dir / "fifo.mer").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "absent.mer", dir / "dangling.mer");
  const std::vector<std::tuple<std::string, Presence, int>> cases = {
      {dir / "new.mer", Presence::Missing, ENOENT},
      {dir / "gone/new.mer", Presence::Missing, ENOENT},
      {dir / "old.mer", Presence::Present, 0},
      {"/dev/full", Presence::Unreadable, logging::notRegularFile},
      {dir / "fifo.mer", Presence::Unreadable, logging::notRegularFile},
      {dir / "sub.mer", Presence::Unreadable, EISDIR},
      {dir / "plain/new.mer", Presence::Unreadable, ENOTDIR},
      {dir / "dangling.mer", Presence::Unreadable, logging::danglingLink},
      {std::string(PATH_MAX + 10, 'a'), Presence::Unreadable, ENAMETOOLONG},
  };
  for (const auto& [path, presence, error] : cases) {
    SCOPED_TRACE(path.substr(0, 80));
    int why = -1;
    EXPECT_EQ(Bound(path).Test(&why), presence);
    EXPECT_EQ(why, error);
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  WriteAll(dir / "secret.mer", "keep\r\n");
  chmod((dir / "secret.mer").c_str(), 0200);
  EXPECT_TRUE(AsOrdinaryUser([&] {
    int why = 0;
    return Bound(dir / "secret.mer").Test(&why) == Presence::Unreadable && why == EACCES;
  }));
}

TEST(MeasurementFile, CreateNeverReplacesAFileAndRewriteEmptiesOne) {
  TempDir dir{"citac-log"};
  MeasurementFile f = Bound(dir / "a.mer");
  ASSERT_TRUE(f.Create().ok());
  EXPECT_EQ(ReadAll(dir / "a.mer"), "");
  WriteAll(dir / "a.mer", "kept\r\n");
  EXPECT_EQ(f.Create().error, EEXIST);
  EXPECT_EQ(ReadAll(dir / "a.mer"), "kept\r\n");
  ASSERT_TRUE(f.Rewrite().ok());
  EXPECT_EQ(ReadAll(dir / "a.mer"), "");
  EXPECT_EQ(Bound(dir / "gone/a.mer").Create().error, ENOENT);
  EXPECT_EQ(Bound(std::string(PATH_MAX, 'a')).Rewrite().error, ENAMETOOLONG);
}

TEST(MeasurementFile, ASymbolicLinkToNothingIsRefusedAndItsTargetNeverMade) {
  TempDir dir{"citac-log"};
  const std::string link = dir / "run.mer", target = dir / "moved.mer";
  std::filesystem::create_symlink(target, link);
  for (FileResult r : {Bound(link).Rewrite(), Bound(link).Continue(), Bound(link).Lock()}) {
    EXPECT_EQ(r.error, logging::danglingLink);
    EXPECT_EQ(logging::Describe(r, link), "symbolic link to missing " + target);
  }
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(MeasurementFile, RewriteKeepsWhatTheFileHeldAsBakAndEmptiesNothingWithoutIt) {
  TempDir dir{"citac-log"};
  const std::string file = dir / "run.mer", bak = dir / "run.mer.bak", other = dir / "other";
  struct Case {
    const char* what;
    std::string before;
    std::function<void()> setUp;  // what stands at NAME.bak beforehand
    int error;
    std::string bakAfter;  // empty: no .bak at all
  };
  const std::vector<Case> cases = {
      {"readings", "1\r\n2\r\n\x1a", [] {}, 0, "1\r\n2\r\n\x1a"},
      {"an older copy replaced", "1\r\n", [&] { WriteAll(bak, "older\r\n"); }, 0, "1\r\n"},
      {"an empty file needs no copy, an older one stays", "",
       [&] {
         WriteAll(bak, "older\r\n");
         chmod(bak.c_str(), 0640);
       },
       0, "older\r\n"},
      {"a link named .bak replaced, not followed", "1\r\n",
       [&] {
         WriteAll(other, "not ours\r\n");
         std::filesystem::create_symlink(other, bak);
       },
       0, "1\r\n"},
      {"a directory in the copy's place", "1\r\n",
       [&] { std::filesystem::create_directories(bak + "/inside"); }, EISDIR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(entry.path());
    WriteAll(file, c.before);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    c.setUp();
    const FileResult r = Bound(file).Rewrite();
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.copyFailed, c.error != 0);
    EXPECT_EQ(ReadAll(file), c.error == 0 ? "" : c.before);
    if (!c.bakAfter.empty()) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(bak)));
      EXPECT_EQ(ReadAll(bak), c.bakAfter);
      struct stat st {};
      ASSERT_EQ(stat(bak.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "as readable as the file itself";
    }
    if (std::filesystem::exists(other)) {
      EXPECT_EQ(ReadAll(other), "not ours\r\n");
    }
    // No copy half made is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "run.mer" || name == "run.mer.bak" || name == "other") << name;
    }
  }
  EXPECT_EQ(logging::Describe({EISDIR, false, 0, true}, file),
            "its copy " + bak + " could not be made (Is a directory), so it was not emptied");
}

TEST(MeasurementFile, AppendingContinuesAtAnEndOfFileCharacterAmongTheLast128Bytes) {
  const std::string far(200, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      // before, after appending "N\r\n"
      {"", "N\r\n"},
      {"1\r\n2\r\n", "1\r\n2\r\nN\r\n"},
      {"1\r\n\x1a", "1\r\nN\r\n"},
      {"\x1a", "N\r\n"},
      {"1\r\n\x1a\x1a junk\r\n\x1a", "1\r\nN\r\n"},
      {"\x1a" + std::string(127, 'y'), "N\r\n"},
      {"\x1a" + std::string(128, 'y'), "\x1a" + std::string(128, 'y') + "N\r\n"},
      {far + "\x1a" + far, far + "\x1a" + far + "N\r\n"},
      {far + "\x1a" + std::string(100, 'z'), far + "N\r\n"},
  };
  TempDir dir{"citac-log"};
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before.size());
    WriteAll(dir / "a.mer", before);
    MeasurementFile f = Bound(dir / "a.mer");
    FileResult r = f.Append("N\r\n", 3, true);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.written);
    EXPECT_EQ(ReadAll(dir / "a.mer"), after);
    // Preparing the file for appending cuts the same way and writes nothing.
    WriteAll(dir / "a.mer", before);
    EXPECT_TRUE(f.Continue().ok());
    EXPECT_EQ(ReadAll(dir / "a.mer") + "N\r\n", after);
  }
}

TEST(MeasurementFile, FailuresAreResultsAndLeaveTheFileAsItWas) {
  TempDir dir{"citac-log"};
  WriteAll(dir / "full.mer", "1\r\n");
  {
    FullDisk disk(4);
    FileResult full = Bound(dir / "full.mer").Append("N\r\n", 3, true);
    EXPECT_EQ(full.error, EFBIG);
    EXPECT_FALSE(full.written);
  }
  EXPECT_EQ(ReadAll(dir / "full.mer"), "1\r\n") << "the part that fitted is cut off again";
  EXPECT_EQ(Bound("/dev/full").Append("N\r\n", 3, true).error, logging::notRegularFile);
  EXPECT_EQ(Bound(dir / "none.mer").Append("N\r\n", 3, true).error, ENOENT);
  EXPECT_EQ(Bound(dir / "none.mer").Continue().error, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.mer")) << "appending makes no file";
  std::filesystem::create_directory(dir / "d.mer");
  EXPECT_EQ(Bound(dir / "d.mer").Append("N\r\n", 3, true).error, EISDIR);
  EXPECT_EQ(Bound(dir / "d.mer").Rewrite().error, EISDIR);

  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::create_directory(dir / "ro");
  WriteAll(dir / "ro/old.mer", "1\r\n\x1a");
  chmod((dir / "ro/old.mer").c_str(), 0444);
  // Writable itself, but its copy has no room beside it.
  WriteAll(dir / "ro/mine.mer", "1\r\n");
  chmod((dir / "ro/mine.mer").c_str(), 0666);
  chmod((dir / "ro").c_str(), 0555);
  EXPECT_TRUE(AsOrdinaryUser([&] {
    const FileResult mine = Bound(dir / "ro/mine.mer").Rewrite();
    return mine.error == EACCES && mine.copyFailed &&
           Bound(dir / "ro/new.mer").Create().error == EACCES &&
           Bound(dir / "ro/new.mer").Rewrite().error == EACCES &&
           Bound(dir / "ro/old.mer").Rewrite().error == EACCES &&
           Bound(dir / "ro/old.mer").Continue().error == EACCES &&
           Bound(dir / "ro/old.mer").Append("N\r\n", 3, true).error == EACCES;
  }));
  EXPECT_EQ(ReadAll(dir / "ro/old.mer"), "1\r\n\x1a");
  EXPECT_EQ(ReadAll(dir / "ro/mine.mer"), "1\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "ro/new.mer"));
  chmod((dir / "ro").c_str(), 0755);
}

TEST(MeasurementFile, AppendedLinesLandAtTheEndWhateverAnotherWriterDidMeanwhile) {
  TempDir dir{"citac-log"};
  const std::string file = dir / "a.mer";
  const std::vector<std::tuple<const char*, std::function<void()>, std::string>> cases = {
      {"another writer appended",
       [&] {
         const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "OTHER\r\n", 7), 7);
         close(fd);
       },
       "1\r\nOTHER\r\nN\r\n"},
      {"another writer emptied it", [&] { ASSERT_EQ(truncate(file.c_str(), 0), 0); }, "N\r\n"},
  };
  for (const auto& [what, meanwhile, after] : cases) {
    SCOPED_TRACE(what);
    WriteAll(file, "1\r\n");
    ASSERT_EQ(stat(file.c_str(), &interleavedFile), 0);
    bool ran = false;
    interleaved = [&, meanwhile = meanwhile] {
      meanwhile();
      ran = true;
    };
    EXPECT_TRUE(Bound(file).Append("N\r\n", 3, false).ok());
    interleaved = nullptr;
    ASSERT_TRUE(ran) << "the end was never measured with lseek: the case tests nothing";
    EXPECT_EQ(ReadAll(file), after);
  }
}

// Choosing the output file, as the file dialog's answer leads to it.
class OutputChoice : public LoggingFixture {
 protected:
  // Keeps the error number in a member so that a test can compare the step and the error
  // separately.
  OutputStep Open(const std::string& name) {
    FileResult r;
    OutputStep step = run.OpenOutput(name, r);
    error = r.error;
    return step;
  }
  int error = 0;
};

TEST_F(OutputChoice, EachAnswerOfTheFileDialogLeadsToItsStep) {
  WriteAll(dir / "old.mer", "1\r\n");
  std::filesystem::create_directory(dir / "sub.mer");
  std::filesystem::create_symlink(dir / "moved.mer", dir / "dangling.mer");
  struct Case {
    std::string name;
    bool readyBefore;
    OutputStep step;
    bool readyAfter;
    int error;
  };
  const std::vector<Case> cases = {
      {dir / "new.mer", false, OutputStep::Ready, true, 0},
      {dir / "old.mer", false, OutputStep::AskOverwrite, false, 0},
      {dir / "old.mer", true, OutputStep::AskOverwrite, true, 0},
      {"*.mer", true, OutputStep::NotChosen, false, 0},
      {dir / "sub.mer", true, OutputStep::Failed, false, EISDIR},
      {dir / "gone/x.mer", true, OutputStep::Failed, false, ENOENT},
      {dir / "dangling.mer", true, OutputStep::Failed, false, logging::danglingLink},
  };
  const std::string earlier = dir / "earlier.mer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.OutputFile.Bind(earlier);
    state.OutputReady = c.readyBefore;
    EXPECT_EQ(Open(c.name), c.step);
    EXPECT_EQ(state.OutputReady, c.readyAfter);
    EXPECT_EQ(error, c.error);
    // Only a file made ready is bound; an existing one waits for its answer.
    EXPECT_EQ(state.OutputFile.Name(), c.step == OutputStep::Ready ? c.name : earlier);
  }
  EXPECT_EQ(ReadAll(dir / "new.mer"), "");
  EXPECT_EQ(ReadAll(dir / "old.mer"), "1\r\n") << "untouched until a button is pressed";
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sub.mer"));
  EXPECT_FALSE(std::filesystem::exists(dir / "moved.mer")) << "a link to nothing is not followed";
}

TEST_F(OutputChoice, RewriteOrContinueSetsOutputReadyByWhetherItWorked) {
  const std::string old = dir / "old.mer";
  WriteAll(old, "1\r\n\x1a");
  ASSERT_EQ(Open(old), OutputStep::AskOverwrite);
  EXPECT_TRUE(run.ContinueOutput(old).ok());
  EXPECT_TRUE(state.OutputReady);
  EXPECT_EQ(state.OutputFile.Name(), old);
  // Continuing removes the end mark at once, before any run has written a line.
  EXPECT_EQ(ReadAll(old), "1\r\n");
  EXPECT_TRUE(run.RewriteOutput(old).ok());
  EXPECT_EQ(ReadAll(old), "");

  std::filesystem::remove(old);
  EXPECT_EQ(run.ContinueOutput(old).error, ENOENT);
  EXPECT_FALSE(state.OutputReady);
  std::filesystem::create_directory(old);
  // Set by hand because the failed Continue has already cleared it; only then does the check below
  // show that a failed Rewrite clears it too.
  state.OutputReady = true;
  EXPECT_EQ(run.RewriteOutput(old).error, EISDIR);
  EXPECT_FALSE(state.OutputReady);
}

// Follows the whole path from the dialog's answer to flushed readings. Continue cuts the mark off,
// so V1 starts right behind the old line, and the stamp in that line has no influence on the
// format of the new run.
TEST_F(OutputChoice, ContinuedFileTakesTheNextRunsLinesWhereItsEndMarkWas) {
  WriteAll(dir / "old.mer", "0:00:01    old\r\n\x1a");
  ASSERT_EQ(Open(dir / "old.mer"), OutputStep::AskOverwrite);
  ASSERT_TRUE(run.ContinueOutput(dir / "old.mer").ok());
  ASSERT_EQ(run.StartRun(1, false), logging::StartResult::Started);
  IdleForReadings(2);
  EXPECT_EQ(ReadAll(dir / "old.mer"), "0:00:01    old\r\nV1\r\nV2\r\n");
}

}  // namespace
