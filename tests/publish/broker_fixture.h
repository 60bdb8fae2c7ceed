#pragma once
// A real broker on a loopback port of its own with a config file of its own, and a real
// subscriber (mosquitto_sub) writing what it gets to a file, for the tests of publishing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace publish_test {

using Ms = std::chrono::milliseconds;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Polls `done` every 20 ms until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& done, Ms timeout = Ms(20000)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(Ms(20));
  }
  return true;
}

// A child process with standard output to `log`, standard error there too or to `errLog`.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(SIGKILL); }
  bool Start(const std::vector<std::string>& argv, const std::string& log,
             const std::string& errLog = "") {
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDONLY);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const int err =
          errLog.empty() ? out : open(errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(null, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> c;
      for (const std::string& a : argv) c.push_back(const_cast<char*>(a.c_str()));
      c.push_back(nullptr);
      execv(c[0], c.data());
      _exit(127);
    }
    return true;
  }
  // The exit code, 128 + the signal, -1 when still running after `timeout`.
  int Wait(Ms timeout) {
    if (pid_ <= 0) return status_;
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return -1;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  void Kill(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    if (sig == SIGKILL || sig == SIGTERM) Wait(Ms(10000));
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A TCP port on the loopback that nothing listens on just now.
inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline bool Listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

inline std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

// A temporary directory with a broker and its subscriber.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CITAC_MQTT_BUILT) GTEST_SKIP() << "this build has no MQTT";
    for (const char* bin : {MOSQUITTO_BIN, MOSQUITTO_SUB_BIN, MOSQUITTO_PASSWD_BIN, OPENSSL_BIN})
      if (access(bin, X_OK) != 0) GTEST_SKIP() << "no " << bin << " (scripts/deps.sh installs it)";
    char pattern[] = "/tmp/citac-publish-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The broker may drop its rights to another user, who must still read its files.
    chmod(dir_.c_str(), 0755);
    port_ = FreePort();
  }
  void TearDown() override {
    subscriber_.Kill(SIGKILL);
    broker_.Kill(SIGTERM);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes the broker's config once: the plain listener on port_, `extra` lines after it
  // (further listeners), persistence in the directory so that a restart keeps the
  // subscriber's session and the retained status.
  void Configure(const std::string& extra = "", bool anonymous = true) {
    std::ofstream conf(Path("broker.conf"));
    conf << "user " << UserName() << "\n"
         << "persistence true\npersistence_location " << dir_ << "/\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "log_type subscribe\nper_listener_settings false\n"
         << "allow_anonymous " << (anonymous ? "true" : "false") << "\n";
    if (!anonymous) conf << "password_file " << Path("passwords") << "\n";
    conf << "listener " << port_ << " 127.0.0.1\n" << extra;
    configured_ = true;
  }
  void StartBroker() {
    if (!configured_) Configure();
    ASSERT_TRUE(broker_.Start({MOSQUITTO_BIN, "-c", Path("broker.conf")}, Path("broker.log")));
    ASSERT_TRUE(WaitUntil([&] { return Listening(port_); })) << "the broker did not start:\n"
                                                             << ReadAll(Path("broker.log"));
  }
  void StopBroker() { broker_.Kill(SIGTERM); }

  // mosquitto_sub on PREFIX/# with a session kept across reconnections, each message a line
  // "topic payload" in sub.out; `user`/`password` when the broker wants a login.
  void Subscribe(const std::string& prefix, const std::string& user = "",
                 const std::string& password = "") {
    std::vector<std::string> argv = {MOSQUITTO_SUB_BIN,
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port_),
                                     "-t",
                                     prefix + "/#",
                                     "-q",
                                     "1",
                                     "-v",
                                     "-c",
                                     "-i",
                                     "citac-test-sub"};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    ASSERT_TRUE(subscriber_.Start(argv, Path("sub.out")));
    // The broker logs each subscription with its client id.
    ASSERT_TRUE(WaitUntil([&] {
      return ReadAll(Path("broker.log")).find("citac-test-sub 1 " + prefix + "/#") !=
             std::string::npos;
    })) << ReadAll(Path("broker.log"));
  }
  // Messages so far as (topic, payload).
  std::vector<std::pair<std::string, std::string>> Messages() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (const std::string& line : Lines(ReadAll(Path("sub.out")))) {
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      all.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    }
    return all;
  }
  std::vector<std::string> Payloads(const std::string& topic) const {
    std::vector<std::string> got;
    for (auto& [t, p] : Messages())
      if (t == topic) got.push_back(p);
    return got;
  }

  // A CA of the test's own (made once) and a broker certificate it signed for `names`,
  // valid for two days from now or, `expired`, only on 2020-01-01; the config lines of a TLS
  // listener with them on a port of its own. False when openssl failed.
  bool MakeTlsListener(int& tlsPort, std::string& lines,
                       const std::string& names = "DNS:localhost,IP:127.0.0.1",
                       bool expired = false) {
    const std::string ssl = OPENSSL_BIN, log = " 2>>'" + Path("openssl.log") + "' >/dev/null";
    tlsPort = FreePort();
    const std::string tag = std::to_string(tlsPort);
    const std::string ca = Path("ca.pem"), caKey = Path("ca.key"), key = Path(tag + ".key"),
                      csr = Path(tag + ".csr"), cert = Path(tag + ".pem"), ext = Path(tag + ".ext");
    std::ofstream(ext) << "subjectAltName=" << names << "\n";
    std::vector<std::string> commands;
    if (access(ca.c_str(), F_OK) != 0)
      commands.push_back(ssl +
                         " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=citac-test-ca" +
                         " -keyout '" + caKey + "' -out '" + ca + "'");
    commands.push_back(ssl + " req -newkey rsa:2048 -nodes -subj /CN=broker -keyout '" + key +
                       "' -out '" + csr + "'");
    if (expired) {
      // openssl x509 counts days from now only; openssl ca takes the dates themselves.
      std::ofstream(Path("ca.cnf")) << "[ca]\ndefault_ca=test\n[test]\ndatabase=" << Path("index")
                                    << "\nnew_certs_dir=" << dir_ << "\nserial=" << Path("serial")
                                    << "\ndefault_md=sha256\npolicy=any\n[any]\n"
                                    << "commonName=supplied\n";
      std::ofstream(Path("index"), std::ios::app);
      std::ofstream(Path("serial")) << "01\n";
      commands.push_back(ssl + " ca -batch -notext -config '" + Path("ca.cnf") + "' -cert '" + ca +
                         "' -keyfile '" + caKey + "' -in '" + csr +
                         "' -startdate 20200101000000Z -enddate 20200102000000Z -extfile '" + ext +
                         "' -out '" + cert + "'");
    } else {
      commands.push_back(ssl + " x509 -req -in '" + csr + "' -CA '" + ca + "' -CAkey '" + caKey +
                         "' -CAcreateserial -days 2 -extfile '" + ext + "' -out '" + cert + "'");
    }
    for (const std::string& cmd : commands)
      if (std::system((cmd + log).c_str()) != 0) return false;
    // The broker may read it as another user.
    chmod(key.c_str(), 0644);
    lines = "listener " + tag + " 127.0.0.1\ncafile " + ca + "\ncertfile " + cert + "\nkeyfile " +
            key + "\n";
    return true;
  }
  // A password file of the broker's with `user` and `password`.
  bool MakePasswords(const std::string& user, const std::string& password) {
    const std::string cmd = std::string(MOSQUITTO_PASSWD_BIN) + " -c -b '" + Path("passwords") +
                            "' '" + user + "' '" + password + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    chmod(Path("passwords").c_str(), 0644);
    return true;
  }

  std::string dir_;
  int port_ = 0;
  Child broker_, subscriber_;
  bool configured_ = false;
};

}  // namespace publish_test
