// Serial ports over a real pseudo-terminal: settings, bytes, waits, locks and restoring.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/exit_guard.h"
#include "platform/real_services.h"
#include "platform/serial_devices.h"
#include "temp_dir.h"

namespace {

// Drives platform::TtyPorts over a real pseudo-terminal, with the test holding the master end as
// the far side of the line. Tests configure a port through BiosSerialInit, read the outcome from
// Problem, and then move bytes through the port registers at this base, where base + 5 is the line
// status. The fixture keeps its own open slave descriptor, the settings from before the run and a
// scratch lock directory, so it can tell what a port changed and whether it put everything back.
// Cases that need another process, a lost privilege or a fatal signal fork a child and report back
// through a pipe or the exit status.
constexpr uint16_t com1 = 0x3F8;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A file that cannot be opened reads as an empty string, so comparing it with LockText fails the
// check instead of stopping the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number is right-aligned in ten columns and followed by a newline: 1234 becomes six spaces,
// "1234" and "\n". That is 11 characters and the terminating null, which fit the 16 bytes.
std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A process that stays alive until killed, to hold a lock.
pid_t StartSleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    // pause() returns after a handled signal, hence the loop. The child must never return from
    // here, or it would run the rest of the tests as a second copy. The caller has to kill it and
    // wait for it.
    for (;;) pause();
  }
  return pid;
}

// Each test gets a new pseudo-terminal and lock directory. The slave stays open here for the whole
// test, so the line's settings can still be read after the ports have let go of it.
class TtyPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slavePath_ = name;
    // A cooked, flow-controlled, fast line beforehand, so that restoring it shows.
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= IXON | IXOFF | ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag |= CRTSCTS | CSTOPB;
    cfsetspeed(&t, B38400);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    // Read back rather than copied from t, because the pseudo-terminal may not keep every flag it
    // was asked for. Later comparisons need what the device really holds.
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    // A test that hangs up the line closes the master itself and sets it to -1, so that it is not
    // closed twice.
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // /dev/pts/N is locked as LCK..pts_N.
  std::string LockPath() const {
    // Drops the leading "/dev/", so "/dev/pts/7" becomes "pts/7", then "pts_7", and the lock is
    // "LCK..pts_7" in the scratch directory.
    std::string name = slavePath_.substr(5);
    for (char& c : name)
      if (c == '/') c = '_';
    return dir_ + "/LCK.." + name;
  }
  std::unique_ptr<platform::TtyPorts> Ports(std::string device) {
    auto ports = std::make_unique<platform::TtyPorts>(
        std::array<std::string, 4>{std::move(device), "", "", ""});
    // Set before the first BiosSerialInit, since the tests look for the lock in this directory
    // once a port has been initialised.
    ports->SetLockDir(dir_);
    return ports;
  }
  // Terminal settings belong to the device and not to a descriptor, so the fixture's own slave
  // descriptor shows what a port set through another one.
  termios Now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  // What the other end of the line receives within `ms`.
  std::string FromMaster(size_t count, int ms = 1000) {
    std::string got;
    auto start = Clock::now();
    // Ends early once enough bytes have come, so a test for silence asks for one byte and sits out
    // the whole time. A single read may take in more than `count` bytes. The 10 ms polls keep the
    // deadline checked on a quiet line.
    while (got.size() < count && MsSince(start) < ms) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) == 1) {
        char buffer[64];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
      }
    }
    return got;
  }
  // Compares the four flag words and both speeds field by field. The control characters are not
  // part of the comparison.
  static bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
  }

  int master_ = -1, slave_ = -1;
  std::string slavePath_;
  // Must stay declared before dir_, which is initialised from its path; members are initialised in
  // order of declaration.
  TempDir scratch_{"citac-tty"};
  const std::string dir_ = scratch_.path();
  termios before_{};
};

// Expects a line that changes no byte: no flow control, no CR/LF mapping, no echo, line editing or
// signal characters. CLOCAL ignores the modem lines, and with VMIN and VTIME both 0 a read returns
// at once, even with nothing there.
void ExpectRawLine(const termios& t) {
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// The byte holds the rate in bits 7-5, parity in bits 4-3, stop bits in bit 2 and the word size in
// bits 1-0. For example 0x5E is 010 11 1 10: rate code 2 is 300 baud, parity code 3 is even, two
// stop bits, and size code 2 is 7 bits.
TEST(TtySettings, TheParameterByteDecoded) {
  struct Case {
    uint8_t params;
    speed_t speed;
    tcflag_t size, parity;
    bool twoStops;
  };
  const Case cases[] = {
      {0x83, B1200, CS8, 0, false},
      {0xE3, B9600, CS8, 0, false},
      {0x03, B110, CS8, 0, false},
      {0x23, B150, CS8, 0, false},
      {0x43, B300, CS8, 0, false},
      {0x63, B600, CS8, 0, false},
      {0xA3, B2400, CS8, 0, false},
      {0xC3, B4800, CS8, 0, false},
      {0x82, B1200, CS7, 0, false},
      {0x80, B1200, CS5, 0, false},
      {0x81, B1200, CS6, 0, false},
      {0x87, B1200, CS8, 0, true},
      {0x8B, B1200, CS8, PARENB | PARODD, false},
      {0x9B, B1200, CS8, PARENB, false},
      {0x93, B1200, CS8, 0, false},  // code 2 is no parity
      {0x5E, B300, CS7, PARENB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "params 0x" << std::hex << int(c.params));
    // Everything switched on beforehand, so that whatever is not cleared shows.
    termios t{};
    t.c_iflag = t.c_oflag = t.c_lflag = ~tcflag_t{0};
    t.c_cflag = ~tcflag_t{0};
    t.c_cc[VMIN] = t.c_cc[VTIME] = 5;
    platform::ApplyBiosParams(t, c.params);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // CS5 is zero within CSIZE on Linux, so the 0x80 row passes only if the old size bits were
    // cleared first.
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
    ExpectRawLine(t);
  }
}

// A pseudo-terminal keeps only 8 bits without parity; rate and stop bits it does keep.
TEST_F(TtyPortsTest, TheSettingsReachTheDevice) {
  struct Case {
    uint8_t params;
    speed_t speed;
    bool twoStops;
  };
  const Case cases[] = {
      {0x83, B1200, false}, {0xE3, B9600, false}, {0x07, B110, true}, {0xC7, B4800, true}};
  // One set of ports serves all the cases, so every case after the first changes the settings of a
  // port that is already open.
  auto ports = Ports(slavePath_);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "params 0x" << std::hex << int(c.params));
    ports->BiosSerialInit(0, c.params);
    ASSERT_EQ(ports->Problem(0).text, "");
    termios t = Now();
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
    ExpectRawLine(t);
  }
}

TEST_F(TtyPortsTest, BytesPassBothWaysUntouched) {
  auto ports = Ports(slavePath_);
  ports->BiosSerialInit(0, 0x83);
  ASSERT_EQ(ports->Problem(0).text, "");

  // Bytes that a cooked line would change or act on: newline, carriage return, XON, XOFF and the
  // interrupt character. The braces build the string from single characters, so the null byte
  // counts as data and does not end it.
  const std::string out = {'\n', '\r', 0x11, 0x13, 0x03, '\xFF', '\0', 'M'};
  for (char c : out) {
    // Bit 0x20 of the line status says the transmitter can take a byte, which a program polls
    // before each write.
    EXPECT_TRUE(ports->PortRead(com1 + 5) & 0x20);
    ports->PortWrite(com1, static_cast<uint8_t>(c));
  }
  EXPECT_EQ(FromMaster(out.size()), out);

  EXPECT_EQ(ports->PortRead(com1 + 5), 0x20);
  // On input a cooked line would turn '\r' into '\n', act on the interrupt and suspend characters
  // 0x03 and 0x1A, and use 0x7F to erase.
  const std::string in = {'\r', '\n', 0x11, 0x13, 0x03, 0x1A, '\x7F', '\xFF', 'D'};
  ASSERT_EQ(write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::string got;
  auto start = Clock::now();
  // The data register is read only when status bit 0x01 says a byte is there; otherwise the loop
  // sleeps in WaitForData. The two-second limit turns a lost byte into a failed comparison instead
  // of a hang.
  while (got.size() < in.size() && MsSince(start) < 2000) {
    if (ports->PortRead(com1 + 5) & 0x01)
      got += static_cast<char>(ports->PortRead(com1));
    else
      ports->WaitForData(com1, 50);
  }
  EXPECT_EQ(got, in);
  EXPECT_EQ(ports->PortRead(com1 + 5), 0x20);
  EXPECT_EQ(ports->PortRead(com1), 0) << "an empty receiver reads 0";
}

TEST_F(TtyPortsTest, WaitingSleepsUntilAByteOrTheEndOfTheBudget) {
  auto ports = Ports(slavePath_);
  ports->BiosSerialInit(0, 0x83);

  auto start = Clock::now();
  // The return value is the number of milliseconds spent, so a quiet line uses up the whole
  // budget.
  EXPECT_EQ(ports->WaitForData(com1, 60), 60u);
  EXPECT_GE(MsSince(start), 59.0);

  ASSERT_EQ(write(master_, "a", 1), 1);
  start = Clock::now();
  EXPECT_LE(ports->WaitForData(com1, 1000), 5u) << "a byte already on its way";
  EXPECT_LT(MsSince(start), 500.0);
  // 0x21 is transmitter ready (0x20) plus data ready (0x01). Reading the status does not consume
  // the byte: the next wait returns 0 at once, and the data register still gives 'a'.
  EXPECT_EQ(ports->PortRead(com1 + 5), 0x21);
  EXPECT_EQ(ports->WaitForData(com1, 1000), 0u) << "a byte already taken in";
  EXPECT_EQ(ports->PortRead(com1), 'a');

  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(write(master_, "b", 1), 1);
  });
  start = Clock::now();
  unsigned spent = ports->WaitForData(com1, 2000);
  double took = MsSince(start);
  writer.join();
  // The writer's 40 ms may begin before the wait does, so the wait can come out a little shorter
  // than that.
  EXPECT_GE(spent, 35u);
  EXPECT_LT(spent, 1000u) << "woken by the byte, not by the end of the budget";
  EXPECT_NEAR(spent, took, 20.0) << "the milliseconds spent are the ones slept";
  EXPECT_EQ(ports->PortRead(com1 + 5), 0x21);
  EXPECT_EQ(ports->PortRead(com1), 'b');
}

TEST_F(TtyPortsTest, ReleaseRestoresTheSettingsAndDropsTheLocks) {
  // Through a symbolic link, as the simulator offers its line: the lock names the real device.
  std::string link = dir_ + "/sim-link";
  ASSERT_EQ(symlink(slavePath_.c_str(), link.c_str()), 0);
  auto ports = Ports(link);
  ports->BiosSerialInit(0, 0x83);
  // The second call finds the line already raw. If it saved those settings as the ones to restore,
  // the comparison with before_ after ReleaseAll would fail.
  ports->BiosSerialInit(0, 0xE3);
  ASSERT_EQ(ports->Problem(0).text, "");
  EXPECT_FALSE(SameSettings(Now(), before_));
  EXPECT_EQ(ReadFile(LockPath()), LockText(getpid()));

  // flock belongs to the open file description, so a second open conflicts with the port's lock
  // even inside one process. O_NOCTTY keeps the pseudo-terminal from becoming the controlling
  // terminal.
  int other = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the device is not flocked";

  ports->ReleaseAll();
  EXPECT_TRUE(SameSettings(Now(), before_));
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  // A second release must do no harm, and the released port still reports a ready transmitter, so
  // a program polling for it before a write does not wait forever.
  ports->ReleaseAll();
  EXPECT_EQ(ports->PortRead(com1 + 5), 0x20);
  ports->PortWrite(com1, 'x');
  EXPECT_EQ(FromMaster(1, 50), "") << "a released port sends nothing";
}

TEST_F(TtyPortsTest, ALiveLockIsRefusedAndLeftAlone) {
  // The lock has to name a live process other than this one; a dead number or our own counts as
  // stale.
  pid_t holder = StartSleeper();
  ASSERT_GT(holder, 0);
  std::ofstream(LockPath()) << LockText(holder);
  {
    auto ports = Ports(slavePath_);
    ports->BiosSerialInit(0, 0x83);
    std::string why = ports->Problem(0).text;
    EXPECT_EQ(ports->Problem(0).kind, platform::PortFault::InUse);
    EXPECT_NE(why.find(slavePath_), std::string::npos) << why;
    EXPECT_NE(why.find("process " + std::to_string(holder)), std::string::npos) << why;
    EXPECT_TRUE(SameSettings(Now(), before_)) << "a refused device is not touched";
    ports->PortWrite(com1, 'x');
    EXPECT_EQ(FromMaster(1, 50), "");
  }
  // The ports have been destroyed by now, so this also covers what their destructor does with a
  // lock they never held.
  EXPECT_EQ(ReadFile(LockPath()), LockText(holder)) << "someone else's lock was removed";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// A pseudo-terminal's number is taken again once its other side closes: a lock written before
// this terminal was made names the one before it, even while its holder runs on.
TEST_F(TtyPortsTest, ALockOlderThanThePseudoTerminalIsReplaced) {
  pid_t holder = StartSleeper();
  ASSERT_GT(holder, 0);
  std::ofstream(LockPath()) << LockText(holder);
  // Access and modification time both go back 3600 seconds, well before SetUp made the
  // pseudo-terminal. The holder is alive, so only the lock's age can be the reason to replace it.
  const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, LockPath().c_str(), hourAgo, 0), 0);
  {
    auto ports = Ports(slavePath_);
    ports->BiosSerialInit(0, 0x83);
    EXPECT_EQ(ports->Problem(0).text, "");
    EXPECT_EQ(ReadFile(LockPath()), LockText(getpid()));
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(TtyPortsTest, AStaleLockIsReplaced) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, the exited child remains a zombie and its number still belongs to a
  // process.
  waitpid(gone, nullptr, 0);
  // Our own number too: an earlier process that had it died without removing its lock.
  for (const std::string& text :
       {LockText(gone), LockText(getpid()), std::string("garbage\n"), std::string()}) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the port looks at it.
    std::ofstream(LockPath()) << text;
    auto ports = Ports(slavePath_);
    ports->BiosSerialInit(0, 0x83);
    EXPECT_EQ(ports->Problem(0).text, "") << "lock holding '" << text << "'";
    EXPECT_EQ(ReadFile(LockPath()), LockText(getpid()));
  }
}

// A lock file holding our own number normally counts as stale, so a device this program already
// has open must be recognised in some other way, whether one object or two hold the ports.
TEST_F(TtyPortsTest, TheSameDeviceOnTwoPortsIsRefusedTheSecondTime) {
  for (bool oneSet : {true, false}) {
    SCOPED_TRACE(oneSet ? "COM1 and COM2 of one set" : "COM1 of two sets");
    auto first = std::make_unique<platform::TtyPorts>(
        std::array<std::string, 4>{slavePath_, oneSet ? slavePath_ : "", "", ""});
    first->SetLockDir(dir_);
    auto second = oneSet ? nullptr : Ports(slavePath_);
    platform::TtyPorts& other = oneSet ? *first : *second;
    const uint16_t otherPort = oneSet ? 1 : 0;
    first->BiosSerialInit(0, 0x83);
    other.BiosSerialInit(otherPort, 0x83);
    EXPECT_EQ(first->Problem(0).text, "");
    EXPECT_EQ(other.Problem(otherPort).kind, platform::PortFault::InUse);
    EXPECT_NE(other.Problem(otherPort).text.find("already in use by this program"),
              std::string::npos)
        << other.Problem(otherPort).text;
    EXPECT_EQ(ReadFile(LockPath()), LockText(getpid())) << "the first port lost its lock";
    first->PortWrite(com1, 'a');
    other.PortWrite(oneSet ? 0x2F8 : com1, 'b');
    // Asks for two bytes though one is expected, so the call waits the full 100 ms and a stray 'b'
    // from the refused port would show.
    EXPECT_EQ(FromMaster(2, 100), "a");
  }
}

TEST_F(TtyPortsTest, AFlockOfAnotherProgramIsRefused) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, the read below sees end of file if the child
  // dies without an answer, instead of blocking forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  auto ports = Ports(slavePath_);
  ports->BiosSerialInit(0, 0x83);
  std::string why = ports->Problem(0).text;
  EXPECT_EQ(ports->Problem(0).kind, platform::PortFault::InUse);
  EXPECT_NE(why.find("in use by another program"), std::string::npos) << why;
  // The holder wrote no lock file, so its process number cannot have come from one.
  EXPECT_NE(why.find("process " + std::to_string(holder)), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(LockPath())) << "the lock file outlived the refusal";
  EXPECT_TRUE(SameSettings(Now(), before_));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(TtyPortsTest, AnUnusableDeviceSaysWhyAndStaysSilent) {
  std::string plain = dir_ + "/plain-file";
  std::ofstream(plain) << "x";
  // A pseudo-terminal whose other end never let it be used.
  int lockedMaster = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(lockedMaster, 0);
  // Without a following unlockpt, Linux refuses to open the slave side with an input/output error,
  // the same error a hung-up line gives.
  ASSERT_EQ(grantpt(lockedMaster), 0);
  std::string lockedName = ptsname(lockedMaster);

  struct Case {
    std::string device, phrase;
    platform::PortFault kind;
  };
  using platform::PortFault;
  const Case cases[] = {
      {dir_ + "/missing", "does not exist", PortFault::Missing},
      {plain, "not a serial device", PortFault::NotSerial},
      {"", "no device", PortFault::NotAssigned},
      {lockedName, "hung up", PortFault::HungUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    auto ports = Ports(c.device);
    ports->BiosSerialInit(0, 0x83);
    std::string why = ports->Problem(0).text;
    EXPECT_EQ(ports->Problem(0).kind, c.kind);
    EXPECT_EQ(why.rfind("COM1: ", 0), 0u) << why;
    EXPECT_NE(why.find(c.device), std::string::npos) << why;
    EXPECT_NE(why.find(c.phrase), std::string::npos) << why;
    // An unusable port looks like an idle line: transmitter ready, no data. A program polling it
    // carries on, and what it writes goes nowhere.
    EXPECT_EQ(ports->PortRead(com1 + 5), 0x20);
    ports->PortWrite(com1, 'x');
    auto start = Clock::now();
    EXPECT_EQ(ports->WaitForData(com1, 20), 20u);
    EXPECT_GE(MsSince(start), 19.0) << "a silent line must still take its time";
    // The plain file made above is the only entry allowed, so a lock file left by any of the cases
    // shows up here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_EQ(entry.path(), plain) << "left behind";
  }
  close(lockedMaster);
}

// /dev/tty in a session without a controlling terminal: there is none, no adapter to plug in.
TEST_F(TtyPortsTest, TheControllingTerminalWhereThereIsNoneSaysSo) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    // A new session starts without a controlling terminal. The call fails for a process group
    // leader, which a freshly forked child is not.
    if (setsid() < 0) _exit(2);
    auto ports = Ports("/dev/tty");
    ports->BiosSerialInit(0, 0x83);
    const std::string why = ports->Problem(0).text;
    // _exit skips the destructors of the child's copy of the fixture and keeps the child out of
    // the rest of the test run.
    _exit(write(pipeFds[1], why.data(), why.size()) == static_cast<ssize_t>(why.size()) ? 0 : 3);
  }
  // The read loop ends only at end of file, which comes once every write end is closed, the
  // parent's included.
  close(pipeFds[1]);
  std::string why;
  char buf[256];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) why.append(buf, n);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(why, "COM1: /dev/tty stands for the controlling terminal, and citac runs without one");
}

// Named as a serial line by mistake, the program's own terminal is left alone.
TEST_F(TtyPortsTest, TheProgramsOwnTerminalIsRefusedAndKeepsItsSettings) {
  for (int own : {STDIN_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(own);
    const int saved = dup(own);
    ASSERT_GE(saved, 0);
    // Makes the slave this process's own standard input or error, which is how the port can tell
    // that it is the program's terminal.
    ASSERT_EQ(dup2(slave_, own), own);
    auto ports = Ports(slavePath_);
    ports->BiosSerialInit(0, 0x83);
    // Results are only collected while the descriptor is redirected, and checked after it is put
    // back. Anything printed to standard error before then would land on the line under test.
    const std::string why = ports->Problem(0).text;
    const platform::PortFault kind = ports->Problem(0).kind;
    ports->PortWrite(com1, 'x');
    ports.reset();
    dup2(saved, own);
    close(saved);
    EXPECT_EQ(why, "COM1: " + slavePath_ + " is the terminal citac runs in");
    EXPECT_EQ(kind, platform::PortFault::NotSerial);
    EXPECT_TRUE(SameSettings(Now(), before_));
    EXPECT_EQ(FromMaster(1, 50), "") << "nothing written to it";
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no lock left";
  }
}

TEST_F(TtyPortsTest, AHangupLaterMakesTheLineSilent) {
  auto ports = Ports(slavePath_);
  ports->BiosSerialInit(0, 0x83);
  ASSERT_EQ(ports->Problem(0).text, "");
  ASSERT_EQ(write(master_, "z", 1), 1);
  close(master_);
  master_ = -1;

  std::string got;
  // The byte sent just before the hang-up may or may not still arrive, so up to one is accepted.
  // Polling a hung-up descriptor reports at once, so each wait has to spend its 15 ms some other
  // way.
  for (int i = 0; i < 5; ++i) {
    if (ports->PortRead(com1 + 5) & 0x01) got += static_cast<char>(ports->PortRead(com1));
    auto start = Clock::now();
    EXPECT_EQ(ports->WaitForData(com1, 15), 15u);
    EXPECT_GE(MsSince(start), 14.0) << "a hung-up line must not spin";
  }
  EXPECT_LE(got.size(), 1u);
  EXPECT_NE(ports->Problem(0).text.find("hung up"), std::string::npos) << ports->Problem(0).text;
  EXPECT_EQ(ports->Problem(0).kind, platform::PortFault::HungUp);
  ports->PortWrite(com1, 'x');
  ports->ReleaseAll();
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

// The advice names the group only where the group may read and write the device.
TEST_F(TtyPortsTest, PermissionDeniedSaysWhoMayUseTheDevice) {
  struct stat st {};
  ASSERT_EQ(stat(slavePath_.c_str(), &st), 0);
  group* g = getgrgid(st.st_gid);
  const std::string groupName = g ? g->gr_name : std::to_string(st.st_gid);
  passwd* owner = getpwuid(st.st_uid);
  const std::string ownerName = owner ? owner->pw_name : std::to_string(st.st_uid);
  struct Case {
    mode_t mode;
    std::string advice;
  };
  // Mode 0620 lets the group write but not read, which is not enough for a serial line, so the
  // advice falls back to the owner. With mode 0 even the owner is shut out, and only the superuser
  // remains.
  const Case cases[] = {
      {0660,
       "; add yourself to the group " + groupName + " of " + slavePath_ + " and log in again"},
      {0620, "; only its owner " + ownerName + " may read and write it"},
      {0600, "; only its owner " + ownerName + " may read and write it"},
      {0, "; only the superuser may read and write it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << c.mode);
    ASSERT_EQ(chmod(slavePath_.c_str(), c.mode), 0);
    // Root passes every permission check, so the attempt runs as nobody in a child.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      // Groups are dropped before the user, because once setuid has given up root the other two
      // calls would no longer be permitted.
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(2);
      platform::TtyPorts ports({slavePath_, "", "", ""});
      ports.SetLockDir(dir_);
      ports.BiosSerialInit(0, 0x83);
      // Its kind first, as the caller decides by it.
      const platform::PortProblem p = ports.Problem(0);
      const std::string why =
          (p.kind == platform::PortFault::Denied ? "denied " : "other ") + p.text;
      _exit(write(pipeFds[1], why.data(), why.size()) == static_cast<ssize_t>(why.size()) ? 0 : 3);
    }
    close(pipeFds[1]);
    std::string why;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) why.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit code 2 means the privileges could not be dropped and 3 that the text was not fully
    // written. Either stops the test here, before an incomplete message is compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(why, "denied COM1: cannot open " + slavePath_ + ": permission denied" + c.advice);
  }
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  chmod(slavePath_.c_str(), st.st_mode & 07777);
}

// A device that vanished with its hang-up was named rightly at the start.
TEST_F(TtyPortsTest, ADeviceGoneWithItsHangupDisappearedDuringTheRun) {
  const std::string link = dir_ + "/counter";
  // The port is given a link so that the name can vanish at will, as an adapter's device file does
  // when it is unplugged.
  ASSERT_EQ(symlink(slavePath_.c_str(), link.c_str()), 0);
  auto ports = Ports(link);
  ports->BiosSerialInit(0, 0x83);
  ASSERT_EQ(ports->Problem(0).text, "");
  close(master_);
  master_ = -1;
  ASSERT_EQ(unlink(link.c_str()), 0);
  // The port notices the hang-up during this wait. The next BiosSerialInit then starts from a line
  // known to be hung up.
  ports->WaitForData(com1, 10);
  ASSERT_NE(ports->Problem(0).text.find("hung up"), std::string::npos) << ports->Problem(0).text;
  ports->BiosSerialInit(0, 0x83);  // the fresh try after a hang-up
  // The same missing path on a first try is reported as Missing; having been opened once is what
  // makes it Disappeared.
  EXPECT_EQ(ports->Problem(0).text, "COM1: " + link + " disappeared during the run");
  EXPECT_EQ(ports->Problem(0).kind, platform::PortFault::Disappeared);
}

void RaiseHangup() {
  raise(SIGHUP);
}

TEST_F(TtyPortsTest, ASignalStillRestoresTheLineAndRemovesTheLock) {
  // A second stop signal while the clean-ups run (a hang-up right after a kill, say) must not
  // cut them short.
  for (bool secondSignal : {false, true}) {
    SCOPED_TRACE(secondSignal ? "with a second signal during the clean-ups" : "one signal");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      // Installed in the child only, so the test runner keeps its own signal handling.
      platform::InstallExitSignalHandlers();
      platform::TtyPorts ports({slavePath_, "", "", ""});
      ports.SetLockDir(dir_);
      ports.BiosSerialInit(0, 0x83);
      if (secondSignal) platform::AtExit(RaiseHangup);  // runs before the line's clean-up
      char ok = ports.Problem(0).text.empty() ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    // Waits until the child has set up its handlers and its line; a signal sent earlier could end
    // it before there was anything to restore.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');
    EXPECT_TRUE(std::filesystem::exists(LockPath()));
    EXPECT_FALSE(SameSettings(Now(), before_));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // The child must exit normally with 128 + 15 = 143 rather than die of the signal. In the
    // second round the SIGHUP raised during the clean-ups must not change that code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(SameSettings(Now(), before_));
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
  }
}

// The serial devices of a /dev of our own: character devices of the three families in the order
// of their numbers, then the by-id links that lead somewhere.
TEST(SerialDevices, ListsTheSerialLinesAndTheirByIdLinks) {
  namespace fs = std::filesystem;
  TempDir dev("citac-dev");
  const std::string d = dev.path();
  // Links to /dev/null count as character devices without the privilege needed to create device
  // nodes. tty0 belongs to none of the families, and ttyS and ttySx lack a number.
  for (const char* name :
       {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "ttyS0", "tty0", "ttyS", "ttySx"})
    fs::create_symlink("/dev/null", dev / name);
  dev.Write("ttyUSB5", "a plain file, no device");
  fs::create_directories(dev / "serial/by-id");
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-Counter_Adapter-if00-port0");
  // Relative targets are resolved from serial/by-id, so this one leads to ttyUSB9, which does not
  // exist, and the link must be left out.
  fs::create_symlink("../../ttyUSB9", dev / "serial/by-id/usb-Gone-if00-port0");
  // Sorted by number, ttyS2 comes before ttyS10; sorted as text it would be the other way round.
  // ttyUSB5 is missing because it is a plain file.
  EXPECT_EQ(platform::SerialDevices(d),
            (std::vector<std::string>{d + "/ttyS0", d + "/ttyS2", d + "/ttyS10", d + "/ttyUSB0",
                                      d + "/ttyACM1",
                                      d + "/serial/by-id/usb-Counter_Adapter-if00-port0"}));

  TempDir empty("citac-dev");
  EXPECT_TRUE(platform::SerialDevices(empty.path()).empty());
  // A directory that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(platform::SerialDevices(empty / "none").empty());
}

}  // namespace
