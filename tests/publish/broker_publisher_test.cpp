// The broker connection against a real broker and a real subscriber: every reading arrives,
// the status is retained, an outage and a refused login are told once and never lose what
// the queue holds, TLS against a CA of the test's own.
#include <gtest/gtest.h>

#include <fstream>

#include "broker_fixture.h"
#include "publish/broker_publisher.h"

namespace {

using namespace publish;
using namespace publish_test;

// Adds to the broker fixture the settings for a publisher and a running list of its reports. Tests
// count the reports as well as search them, so reports taken by one wait must stay available to
// later checks.
class Publisher : public BrokerTest {
 protected:
  // A `port` of 0 stands for the fixture's plain listener. The URL's path is the topic prefix,
  // which is why the tests read lab/c1/reading and lab/c1/status. EXPECT is used because an ASSERT
  // returns without a value and cannot stand in a function that returns one.
  PublishSettings Settings(const std::string& scheme = "mqtt", int port = 0) {
    PublishSettings s;
    std::string why;
    EXPECT_TRUE(ParseBrokerUrl(
        scheme + "://127.0.0.1:" + std::to_string(port ? port : port_) + "/lab/c1", s.url, why))
        << why;
    return s;
  }
  // Reports of `p` gathered until one has `text`.
  bool WaitForReport(BrokerPublisher& p, const std::string& text) {
    // The search covers all reports gathered so far, not just the new ones, so a text already seen
    // ends the wait at once. A caller that needs a fresh report has to clear reports_ first.
    return WaitUntil([&] {
      for (std::string& r : p.TakeReports()) reports_.push_back(r);
      for (const std::string& r : reports_)
        if (r.find(text) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> reports_;
};

TEST_F(Publisher, EveryReadingArrivesInOrderAndTheStatusFollowsTheRun) {
  StartBroker();
  // Subscribing before the publisher starts lets the subscriber see "online" as it is sent. A
  // later subscriber would get just the retained, latest status.
  Subscribe("lab/c1");
  BrokerPublisher p(Settings());
  std::string why;
  ASSERT_TRUE(p.Start(why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return p.Connected(); }));
  for (int i = 0; i < 50; ++i) p.Publish("{\"n\":" + std::to_string(i) + "}");
  ASSERT_TRUE(WaitUntil([&] { return Payloads("lab/c1/reading").size() >= 50; }))
      << ReadAll(Path("sub.out"));
  EXPECT_EQ(p.Stop(5000), 0u);
  // Stop returning does not mean the subscriber has written its file yet, so "offline" is awaited
  // too. The readings are read again after it, so a duplicate that came late would break the exact
  // count of 50.
  ASSERT_TRUE(WaitUntil([&] {
    const auto status = Payloads("lab/c1/status");
    return !status.empty() && status.back() == "offline";
  })) << ReadAll(Path("sub.out"));
  const auto readings = Payloads("lab/c1/reading");
  ASSERT_EQ(readings.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(readings[i], "{\"n\":" + std::to_string(i) + "}");
  EXPECT_EQ(Payloads("lab/c1/status"), (std::vector<std::string>{"online", "offline"}));
  EXPECT_TRUE(p.TakeReports().empty());
}

TEST_F(Publisher, ABrokerDownAtTheStartIsToldOnceAndGetsTheQueueWhenItComes) {
  Configure();
  PublishSettings s = Settings();
  s.queueLimit = 5;
  BrokerPublisher p(std::move(s));
  std::string why;
  ASSERT_TRUE(p.Start(why)) << why;
  // Eight readings go into a queue of five with no broker up: 0, 1 and 2 are pushed out and 3 to 7
  // stay, which gives the "3 readings dropped" checked below.
  for (int i = 0; i < 8; ++i) p.Publish(std::to_string(i));
  ASSERT_TRUE(WaitForReport(p, "cannot be reached"));
  StartBroker();
  Subscribe("lab/c1");
  ASSERT_TRUE(WaitForReport(p, "is back"));
  // The three oldest went to make room.
  ASSERT_TRUE(WaitUntil([&] { return Payloads("lab/c1/reading").size() >= 5; }));
  EXPECT_EQ(Payloads("lab/c1/reading"), (std::vector<std::string>{"3", "4", "5", "6", "7"}));
  // One report for the outage and one for the return, however many attempts failed in between.
  ASSERT_EQ(reports_.size(), 2u) << reports_[2];
  EXPECT_NE(reports_[0].find("127.0.0.1:" + std::to_string(port_)), std::string::npos);
  EXPECT_NE(reports_[0].find("at most 5"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[1].find("3 readings dropped"), std::string::npos) << reports_[1];
  p.Stop(5000);
}

TEST_F(Publisher, ABrokerThatGoesAwayAndComesBackLosesNothingQueued) {
  StartBroker();
  Subscribe("lab/c1");
  BrokerPublisher p(Settings());
  std::string why;
  ASSERT_TRUE(p.Start(why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return p.Connected(); }));
  p.Publish("before");
  // The first reading must be through before the broker stops, or it could still be under way and
  // blur the count of 21 below.
  ASSERT_TRUE(WaitUntil([&] { return Payloads("lab/c1/reading").size() == 1; }));
  StopBroker();
  ASSERT_TRUE(WaitForReport(p, "cannot be reached"));
  for (int i = 0; i < 20; ++i) p.Publish("away" + std::to_string(i));
  // The same config file and port are used again. The broker's persistence and the subscriber's
  // fixed client id keep the subscription, so there is no second Subscribe.
  StartBroker();
  ASSERT_TRUE(WaitForReport(p, "is back"));
  ASSERT_TRUE(WaitUntil([&] { return Payloads("lab/c1/reading").size() >= 21; }))
      << ReadAll(Path("sub.out"));
  const auto readings = Payloads("lab/c1/reading");
  ASSERT_EQ(readings.size(), 21u);
  // Index 0 holds "before", so away0 is at index 1 and away19 at index 20.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(readings[i + 1], "away" + std::to_string(i));
  EXPECT_EQ(reports_.size(), 2u);
  // The leading blank matters: without it "20 readings dropped" would match as well.
  EXPECT_NE(reports_.back().find(" 0 readings dropped"), std::string::npos) << reports_.back();
  EXPECT_EQ(p.Stop(5000), 0u);
}

TEST_F(Publisher, ReadingsDroppedWhileConnectedAreToldWhenDropped) {
  StartBroker();
  Subscribe("lab/c1");
  PublishSettings s = Settings();
  s.queueLimit = 5;
  BrokerPublisher p(std::move(s));
  std::string why;
  ASSERT_TRUE(p.Start(why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return p.Connected(); }));
  // A broker that takes nothing for a while: the connection stays, the acknowledgements stop.
  broker_.Signal(SIGSTOP);
  for (int i = 0; i < 60; ++i) p.Publish(std::to_string(i));
  const bool told = WaitForReport(p, " readings dropped from the full queue");
  // Sampled while the broker is still stopped, and asserted only after SIGCONT. A failed ASSERT
  // leaves the test at once, and a stopped process does not act on the SIGTERM of TearDown, which
  // would then wait out its 10 seconds.
  const bool connected = p.Connected();
  broker_.Signal(SIGCONT);
  ASSERT_TRUE(told);
  EXPECT_TRUE(connected);
  ASSERT_EQ(reports_.size(), 1u) << reports_[1];
  EXPECT_NE(reports_[0].find("takes the readings slower than they come: "), std::string::npos)
      << reports_[0];
  // The 6 is the length of "come: ", and stoul reads up to the first character that is not a
  // digit. How many are dropped varies from run to run, so the number comes from the report: with
  // 50 dropped, 10 must arrive.
  const std::string count = reports_[0].substr(reports_[0].find("come: ") + 6);
  const size_t dropped = std::stoul(count);
  EXPECT_NE(reports_[0].find("(at most 5)"), std::string::npos) << reports_[0];
  // The rest arrive, and nothing of it is left for a later outage's message.
  ASSERT_TRUE(WaitUntil([&] { return Payloads("lab/c1/reading").size() >= 60 - dropped; }))
      << dropped << " dropped\n"
      << ReadAll(Path("sub.out"));
  EXPECT_EQ(p.Stop(5000), 0u);
  for (std::string& r : p.TakeReports()) reports_.push_back(r);
  EXPECT_EQ(reports_.size(), 1u) << reports_.back();
  // Checked again after Stop, now for equality: a reading delivered twice, or dropped without
  // being counted in the report, would show here.
  EXPECT_EQ(Payloads("lab/c1/reading").size(), 60 - dropped);
}

TEST_F(Publisher, ARefusedLoginIsToldOnceWithItsReason) {
  // The password file has to exist before the broker starts, as the config written next names it.
  ASSERT_TRUE(MakePasswords("citac", "right"));
  Configure("", false);
  StartBroker();
  PublishSettings s = Settings();
  s.login = Credentials{};
  s.login->user = "citac";
  s.login->password = SecretText("wrong");
  BrokerPublisher p(std::move(s));
  std::string why;
  ASSERT_TRUE(p.Start(why)) << why;
  p.Publish("x");
  ASSERT_TRUE(WaitForReport(p, "refused the connection"));
  EXPECT_NE(reports_[0].find("not authorised"), std::string::npos) << reports_[0];
  // The password that was tried must not appear in the report.
  EXPECT_EQ(reports_[0].find("wrong"), std::string::npos) << reports_[0];
  // It keeps trying (a login may be put right on the broker) without telling it again.
  ASSERT_TRUE(WaitUntil([&] {
    // The broker's log is the evidence of a second attempt, since the publisher is expected to
    // stay silent about it.
    const std::string log = ReadAll(Path("broker.log"));
    size_t n = 0;
    for (size_t at = 0; (at = log.find("not authorised", at)) != std::string::npos; ++at) ++n;
    return n >= 2;
  }));
  for (std::string& r : p.TakeReports()) reports_.push_back(r);
  EXPECT_EQ(reports_.size(), 1u);
  // The one reading was never delivered, and Stop returns it as still queued.
  EXPECT_EQ(p.Stop(0), 1u);
}

TEST_F(Publisher, MqttsAgainstTheLabsOwnCa) {
  int tlsPort = 0;
  std::string tls;
  ASSERT_TRUE(MakeTlsListener(tlsPort, tls)) << ReadAll(Path("openssl.log"));
  Configure(tls);
  StartBroker();
  // StartBroker waits for the plain port alone, so the TLS port needs a wait of its own.
  ASSERT_TRUE(WaitUntil([&] { return Listening(tlsPort); }));
  // The subscriber stays on the plain listener, so TLS is used by the publisher's connection only.
  Subscribe("lab/c1");

  PublishSettings s = Settings("mqtts", tlsPort);
  s.caFile = Path("ca.pem");
  BrokerPublisher p(std::move(s));
  std::string why;
  ASSERT_TRUE(p.Start(why)) << why;
  p.Publish("over tls");
  ASSERT_TRUE(WaitUntil([&] { return Payloads("lab/c1/reading").size() == 1; }))
      << ReadAll(Path("broker.log"));
  EXPECT_EQ(Payloads("lab/c1/reading")[0], "over tls");
  EXPECT_EQ(p.Stop(5000), 0u);

  // A CA file that cannot be read or holds no certificate is refused before any attempt.
  std::ofstream(Path("empty.pem")) << "";
  // A missing file, an empty one, and a readable PEM file that holds a key instead of a
  // certificate. Start itself must fail here, with the path and the reason in `why`.
  struct Refused {
    std::string file, reason;
  } refused[] = {
      {Path("none.pem"), Path("none.pem") + ": No such file or directory"},
      {Path("empty.pem"), Path("empty.pem") + " holds no certificate"},
      {Path("ca.key"), Path("ca.key") + " holds no certificate"},
  };
  for (const Refused& c : refused) {
    PublishSettings bad = Settings("mqtts", tlsPort);
    bad.caFile = c.file;
    BrokerPublisher noCa(std::move(bad));
    EXPECT_FALSE(noCa.Start(why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST_F(Publisher, ABrokerCertificateThatDoesNotVerifyIsToldWithTheReason) {
  int good = 0, elsewhere = 0, expired = 0;
  std::string a, b, c;
  // The first call makes the CA and the next two find ca.pem and reuse it, so one CA file fits all
  // three listeners.
  ASSERT_TRUE(MakeTlsListener(good, a)) << ReadAll(Path("openssl.log"));
  ASSERT_TRUE(MakeTlsListener(elsewhere, b, "DNS:elsewhere.example,IP:10.9.8.7"));
  ASSERT_TRUE(MakeTlsListener(expired, c, "DNS:localhost,IP:127.0.0.1", true))
      << ReadAll(Path("openssl.log"));
  Configure(a + b + c);
  StartBroker();
  for (int port : {good, elsewhere, expired})
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
  // Each case fails for one reason. The last three are given the lab's CA, which leaves only the
  // name or the date to object to. The second certificate is tried by host name and by address, as
  // the two mismatches are worded differently.
  struct Case {
    std::string host;
    int port;
    bool labsCa;
    const char* reason;
  } cases[] = {
      // The system's store does not know the lab's CA.
      {"127.0.0.1", good, false,
       "its issuer is not trusted (self-signed certificate in certificate chain)"},
      {"localhost", elsewhere, true, "hostname mismatch"},
      {"127.0.0.1", elsewhere, true, "IP address mismatch"},
      {"localhost", expired, true, "certificate has expired"},
  };
  for (const Case& c : cases) {
    PublishSettings s;
    std::string why;
    ASSERT_TRUE(
        ParseBrokerUrl("mqtts://" + c.host + ":" + std::to_string(c.port) + "/lab/c1", s.url, why));
    if (c.labsCa) s.caFile = Path("ca.pem");
    BrokerPublisher p(std::move(s));
    // Start succeeds even so: the certificate is seen only when connecting, and its refusal comes
    // as a report.
    ASSERT_TRUE(p.Start(why)) << why;
    // Reports of the previous case would otherwise be searched too, and reports_[0] in the failure
    // message would be an old one.
    reports_.clear();
    EXPECT_TRUE(WaitForReport(
        p, "cannot be reached: its certificate was not accepted: " + std::string(c.reason) + ";"))
        << c.reason << ": " << (reports_.empty() ? "" : reports_[0]);
    EXPECT_FALSE(p.Connected());
    p.Stop(0);
  }
}

}  // namespace
