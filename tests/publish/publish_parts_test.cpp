// The parts of publishing that need no broker: the URL, the login file, the payload, the queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "publish/bounded_queue.h"
#include "publish/broker_url.h"
#include "publish/credentials.h"
#include "publish/reading_payload.h"

namespace {

using namespace publish;

TEST(BrokerUrl, GoodUrlsGiveHostPortTlsAndTopics) {
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    int port;
    const char* prefix;
  } cases[] = {
      {"mqtt://broker/lab/counter1", false, "broker", 1883, "lab/counter1"},
      {"mqtts://broker.lab.example/lab", true, "broker.lab.example", 8883, "lab"},
      {"mqtt://10.0.0.7:1884/a/b/", false, "10.0.0.7", 1884, "a/b"},
      {"mqtts://[::1]:9000/x", true, "::1", 9000, "x"},
      {"mqtt://[fe80::1]/x", false, "fe80::1", 1883, "x"},
  };
  for (const Case& c : cases) {
    BrokerUrl url;
    std::string why;
    ASSERT_TRUE(ParseBrokerUrl(c.text, url, why)) << c.text << ": " << why;
    EXPECT_EQ(url.tls, c.tls) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.prefix, c.prefix) << c.text;
  }
  BrokerUrl url;
  std::string why;
  ASSERT_TRUE(ParseBrokerUrl("mqtt://h:2000/lab/c1", url, why));
  EXPECT_EQ(url.ReadingTopic(), "lab/c1/reading");
  EXPECT_EQ(url.StatusTopic(), "lab/c1/status");
  EXPECT_EQ(url.Where(), "h:2000");
}

TEST(BrokerUrl, BadUrlsAreRefusedWithTheirReason) {
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"http://broker/lab", "neither mqtt:// nor mqtts://"},
      {"mqtt://broker", "no /PREFIX"},
      {"mqtt://broker/", "no PREFIX"},
      {"mqtt:///lab", "no host"},
      {"mqtt://broker:0/lab", "1 to 65535"},
      {"mqtt://broker:65536/lab", "1 to 65535"},
      {"mqtt://broker:12x/lab", "1 to 65535"},
      {"mqtt://broker:/lab", "an empty port"},
      {"mqtt://user:secret@broker/lab", "--mqtt-auth"},
      {"mqtt://broker/lab/#", "'+' and '#'"},
      {"mqtt://broker/lab/+/x", "'+' and '#'"},
      {"mqtt://broker/lab//x", "an empty level"},
      {"mqtt://[::1/x", "']'"},
      {"mqtt://" + std::string(254, 'h') + "/x", "longer than 253"},
      {"mqtt://br\xc3\xb6ker/x", "beyond ASCII"},
      {"mqtt://broker/lab/\xff", "not UTF-8"},
      // Cut and escaped: a terminal that shows the message takes no command from it.
      {"mqtt://broker/" + std::string(70000, 'a'),
       "'mqtt://broker/" + std::string(66, 'a') +
           "... (70014 bytes)' is not a broker URL: a PREFIX of 70000 bytes (a topic is at most "
           "65535 bytes, so the PREFIX at most 65527)"},
      {"mqtt://broker/lab/\x1b]0;owned\x07+", "'mqtt://broker/lab/\\x1b]0;owned\\x07+'"},
      {"mqtt://bro\x9bker:1\x1b[2J/lab", "\\x9b"},
      {"mqtt://broker:1\x1b[2J/lab", "not '1\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    BrokerUrl url;
    std::string why;
    EXPECT_FALSE(ParseBrokerUrl(c.text, url, why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.text.substr(0, 100) << ": " << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
    EXPECT_LT(why.size(), 300u) << why.substr(0, 300);
    for (unsigned char ch : why) EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << why;
  }
}

class LoginFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/citac-login-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/login";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& text, mode_t mode) {
    unlink(path_.c_str());
    std::ofstream(path_, std::ios::binary) << text;
    chmod(path_.c_str(), mode);
  }
  std::string dir_, path_;
};

TEST_F(LoginFile, TwoLinesOfAFileOnlyItsOwnerReadsGiveTheLogin) {
  for (const char* text : {"citac\nse cret\n", "citac\r\nse cret\r\n", "citac\nse cret"}) {
    Write(text, 0600);
    Credentials c;
    std::string why;
    ASSERT_TRUE(ReadCredentials(path_, c, why)) << why;
    EXPECT_EQ(c.user, "citac");
    EXPECT_EQ(c.password.view(), "se cret");
    EXPECT_STREQ(c.password.c_str(), "se cret");
  }
  Write("citac\n\n", 0600);
  Credentials empty;
  std::string why;
  ASSERT_TRUE(ReadCredentials(path_, empty, why)) << why;
  EXPECT_EQ(empty.password.view(), "") << "a password line that is empty is an empty password";
}

// The flags of the mapping that holds `p`, from the kernel's list of this process's mappings.
std::string MappingFlags(const void* p) {
  std::ifstream maps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t from = 0, to = 0;
    // A mapping's first line: FROM-TO PERMS ...; its fields follow.
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2)
      inside = from <= at && at < to;
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  return "";
}

TEST_F(LoginFile, ThePasswordIsKeptOutOfCoreDumps) {
  Write("citac\nse cret\n", 0600);
  Credentials c;
  std::string why;
  ASSERT_TRUE(ReadCredentials(path_, c, why)) << why;
  const std::string flags = MappingFlags(c.password.c_str());
  // "dd": do not dump.
  EXPECT_NE((flags + " ").find(" dd "), std::string::npos) << flags;
  const SecretText given("wrong");
  EXPECT_NE((MappingFlags(given.c_str()) + " ").find(" dd "), std::string::npos);
  // Moved, it stays in its pages.
  const char* where = c.password.c_str();
  SecretText moved = std::move(c.password);
  EXPECT_EQ(moved.c_str(), where);
  EXPECT_EQ(moved.view(), "se cret");
}

TEST_F(LoginFile, OthersRightsOrAWrongShapeAreRefusedWithoutShowingTheFile) {
  struct Case {
    const char* text;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"citac\nhunter2\n", 0640, "chmod 600"},
      {"citac\nhunter2\n", 0604, "chmod 600"},
      {"citac\nhunter2\n", 0620, "chmod 600"},
      {"hunter2", 0600, "has no password line"},
      {"citac\n", 0600, "has no password line"},
      {"citac\r\n", 0600, "has no password line"},
      {"\nhunter2\n", 0600, "two lines"},
      {"citac\nhunter2\nthird\n", 0600, "more than two lines"},
  };
  for (const Case& c : cases) {
    Write(c.text, c.mode);
    Credentials got;
    std::string why;
    EXPECT_FALSE(ReadCredentials(path_, got, why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(why.find("hunter2"), std::string::npos) << why;
  }
  Credentials got;
  std::string why;
  EXPECT_FALSE(ReadCredentials(dir_ + "/none", got, why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
  EXPECT_FALSE(ReadCredentials(dir_, got, why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

TEST(ReadingPayload, IsTheJsonObjectOfTheReading) {
  const LocalTime t{2026, 12, 25, 9, 59, 50, 60};
  EXPECT_EQ(ReadingPayload(IsoTime(t), "10.0000012", "COM1", "lab-pc-3"),
            R"({"time":"2026-12-25T09:59:50+01:00","value":"10.0000012","number":10.0000012,)"
            R"("port":"COM1","host":"lab-pc-3"})");
  EXPECT_EQ(IsoTime({2027, 1, 2, 23, 0, 5, -330}), "2027-01-02T23:00:05-05:30");
  EXPECT_EQ(ReadingPayload("t", "OVERFLOW", "COM2", "h"),
            R"({"time":"t","value":"OVERFLOW","number":null,"port":"COM2","host":"h"})");
}

TEST(ReadingPayload, NumbersAreValidJsonOrNull) {
  struct Case {
    const char* value;
    const char* number;  // nullptr: null
  } cases[] = {
      {"10.0000012", "10.0000012"},
      {" 1.5 ", "1.5"},
      {"+3.25", "3.25"},
      {"-0.001", "-0.001"},
      {"007.5", "7.5"},
      {".5", "0.5"},
      {"12.", "12"},
      {"1.2E+03", "1.2e+03"},
      {"4e-2", "4e-2"},
      {"000", "0"},
      {"", nullptr},
      {"   ", nullptr},
      {".", nullptr},
      {"1.2.3", nullptr},
      {"1e", nullptr},
      {"0x1A", nullptr},
      {"inf", nullptr},
      {"nan", nullptr},
      {"1 2", nullptr},
      {"--1", nullptr},
      {"E5", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = JsonNumber(c.value);
    if (c.number) {
      ASSERT_TRUE(got) << '"' << c.value << '"';
      EXPECT_EQ(*got, c.number) << '"' << c.value << '"';
    } else {
      EXPECT_FALSE(got) << '"' << c.value << '"' << " gave " << *got;
    }
  }
}

TEST(BoundedQueue, DropsTheOldestWhenFullAndCountsTheDrops) {
  BoundedQueue q(3);
  for (const char* m : {"1", "2", "3", "4", "5"}) q.Push(m);
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.Front(), "3");
  EXPECT_EQ(q.TakeDropped(), 2u);
  EXPECT_EQ(q.TakeDropped(), 0u);
  // One taken and given back to a queue that filled meanwhile is the oldest: dropped.
  const std::string taken = q.Front();
  q.PopFront();
  q.Push("6");
  q.PushFront(taken);
  EXPECT_EQ(q.Front(), "4");
  EXPECT_EQ(q.TakeDropped(), 1u);
  q.PopFront();
  q.PushFront("4");
  EXPECT_EQ(q.Front(), "4");
  EXPECT_EQ(q.TakeDropped(), 0u);
}

}  // namespace
