#include "publish/broker_publisher.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#if CITAC_MQTT
#include <mosquitto.h>
#endif

namespace publish {

#if CITAC_MQTT

namespace {

// Messages handed to the library at a time: enough to keep a link busy, few enough that the
// queue of our own stays the one that holds the backlog (and its bound the one that counts).
constexpr size_t kWindow = 32;
constexpr int kKeepAliveSec = 15;
constexpr std::chrono::seconds kAttemptLimit{10};
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

std::string DefaultClientId() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return "citac-" + std::string(host) + "-" + std::to_string(getpid());
}

// The library's text for `rc`, the system's for `error` behind MOSQ_ERR_ERRNO.
std::string Reason(int rc, int error) {
  if (rc == MOSQ_ERR_ERRNO) return error ? std::strerror(error) : "the connection failed";
  std::string text = mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

bool BuiltWithMqtt() {
  return true;
}

BrokerPublisher::BrokerPublisher(PublishSettings settings)
    : settings_(std::move(settings)), queue_(settings_.queueLimit) {}

BrokerPublisher::~BrokerPublisher() {
  Stop(0);
}

bool BrokerPublisher::Start(std::string& why) {
  static std::once_flag init;
  std::call_once(init, [] { mosquitto_lib_init(); });
  const BrokerUrl& url = settings_.url;
  if (settings_.clientId.empty()) settings_.clientId = DefaultClientId();
  mosq_ = mosquitto_new(settings_.clientId.c_str(), true, this);
  if (!mosq_) {
    why = "cannot set up the broker connection: out of memory";
    return false;
  }
  auto failed = [&](const std::string& what, int rc) {
    why = what + ": " + Reason(rc, errno);
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return false;
  };
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  const std::string status = url.StatusTopic();
  int rc = mosquitto_will_set(mosq_, status.c_str(), static_cast<int>(strlen(kOffline)), kOffline,
                              1, true);
  if (rc != MOSQ_ERR_SUCCESS) return failed("cannot set the last will on " + status, rc);
  if (settings_.login) {
    rc = mosquitto_username_pw_set(mosq_, settings_.login->user.c_str(),
                                   settings_.login->password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return failed("cannot use the login", rc);
  }
  if (url.tls) {
    if (settings_.caFile.empty()) {
      mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
      rc = mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
    } else {
      if (access(settings_.caFile.c_str(), R_OK) != 0)
        return failed("the CA file " + settings_.caFile, MOSQ_ERR_ERRNO);
      rc = mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) return failed("cannot set up TLS", rc);
  }
  mosquitto_connect_callback_set(mosq_, &BrokerPublisher::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &BrokerPublisher::OnDisconnect);
  mosquitto_publish_callback_set(mosq_, &BrokerPublisher::OnPublish);
  mosquitto_threaded_set(mosq_, true);
  started_ = true;
  network_ = std::thread([this] { Network(); });
  sender_ = std::thread([this] { Send(); });
  return true;
}

void BrokerPublisher::Publish(std::string payload) {
  {
    std::lock_guard lock(m_);
    if (!started_) return;
    queue_.Push(std::move(payload));
  }
  cv_.notify_one();
}

std::vector<std::string> BrokerPublisher::TakeReports() {
  std::lock_guard lock(m_);
  std::vector<std::string> taken;
  taken.swap(reports_);
  return taken;
}

bool BrokerPublisher::Connected() const {
  std::lock_guard lock(m_);
  return connected_;
}

size_t BrokerPublisher::Stop(int drainMs) {
  std::unique_lock lock(m_);
  if (!started_) return 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs);
  // Only a broker that is there can take the rest; one that is away is not waited for.
  cv_.wait_until(lock, until, [&] { return !connected_ || (queue_.Empty() && inFlight_.empty()); });
  stopping_ = true;
  const size_t unsent = queue_.Size() + inFlight_.size();
  if (connected_) {
    int mid = -1;
    if (mosquitto_publish(mosq_, &mid, settings_.url.StatusTopic().c_str(),
                          static_cast<int>(strlen(kOffline)), kOffline, 1,
                          true) == MOSQ_ERR_SUCCESS) {
      statusMid_ = mid;
      cv_.wait_until(lock, until + std::chrono::milliseconds(1000),
                     [&] { return !connected_ || statusMid_ < 0; });
    }
    // A clean end: the broker keeps the will to itself; the status says offline already.
    mosquitto_disconnect(mosq_);
    cv_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return !connected_; });
  }
  started_ = false;
  lock.unlock();
  cv_.notify_all();
  if (sender_.joinable()) sender_.join();
  if (network_.joinable()) network_.join();
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  return unsent;
}

// The connection's own loop: connects without blocking, runs the library's network work
// (sending, acknowledgements, keep-alive) and after an outage or a refusal tries again, one
// second after a lost connection, up to four between failed attempts. A failure of any kind,
// a name that cannot be looked up or a TLS handshake among them, is one more attempt.
void BrokerPublisher::Network() {
  const BrokerUrl& url = settings_.url;
  int delayMs = 1000;
  for (;;) {
    {
      std::lock_guard lock(m_);
      if (!started_) return;
    }
    int rc = mosquitto_connect_async(mosq_, url.host.c_str(), url.port, kKeepAliveSec);
    int error = errno;
    std::string why;
    bool wasConnected = false;
    const auto deadline = std::chrono::steady_clock::now() + kAttemptLimit;
    while (rc == MOSQ_ERR_SUCCESS) {
      // A publish or the end wakes it early (the library signals its own socket pair).
      rc = mosquitto_loop(mosq_, 1000, 1);
      error = errno;
      std::lock_guard lock(m_);
      if (!started_) return;
      wasConnected = wasConnected || connected_;
      if (rc != MOSQ_ERR_SUCCESS || connected_ || refused_) continue;
      // Over TLS the library does not see a connection attempt fail; the socket does, and a
      // broker that never answers is given up on after a while.
      pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
      if (p.fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) {
        why = "the connection was refused or broken";
        rc = MOSQ_ERR_CONN_LOST;
      } else if (std::chrono::steady_clock::now() > deadline) {
        why = "no answer within " + std::to_string(kAttemptLimit.count()) + " s";
        rc = MOSQ_ERR_TIMEOUT;
      }
    }
    std::unique_lock lock(m_);
    if (!started_) return;
    connected_ = false;
    if (why.empty()) why = Reason(rc, error);
    if (!refused_) ReportDown("cannot be reached: " + why);
    refused_ = false;
    if (wasConnected) delayMs = 1000;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return !started_; });
    delayMs = std::min(delayMs * 2, 4000);
  }
}

void BrokerPublisher::Send() {
  const std::string topic = settings_.url.ReadingTopic();
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] {
      return stopping_ || (connected_ && !queue_.Empty() && inFlight_.size() < kWindow);
    });
    if (stopping_) return;
    std::string message = queue_.Front();
    queue_.PopFront();
    int mid = -1;
    // The library keeps a QoS 1 message that it cannot send yet (MOSQ_ERR_NO_CONN) and sends
    // it once connected again: handed over either way.
    const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(message.size()),
                                     message.data(), 1, false);
    if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN)
      inFlight_.insert(mid);
    else
      queue_.PushFront(std::move(message));
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
      // Out of memory or the like: try again a little later rather than spin.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock.lock();
    }
  }
}

void BrokerPublisher::ReportDown(const std::string& why) {
  if (down_ || stopping_) return;
  down_ = true;
  reports_.push_back("the broker " + settings_.url.Where() + " " + why +
                     "; readings wait for it (at most " + std::to_string(settings_.queueLimit) +
                     ") and the file gets every one");
}

void BrokerPublisher::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto& p = *static_cast<BrokerPublisher*>(self);
  std::lock_guard lock(p.m_);
  if (rc != 0) {
    p.refused_ = true;
    std::string text = mosquitto_connack_string(rc);
    if (!text.empty() && text.back() == '.') text.pop_back();
    p.ReportDown("refused the connection (" + text + ")");
    return;
  }
  p.connected_ = true;
  // Retained, so that a dashboard that subscribes later still sees the run is on.
  mosquitto_publish(mosq, nullptr, p.settings_.url.StatusTopic().c_str(),
                    static_cast<int>(strlen(kOnline)), kOnline, 1, true);
  if (p.down_) {
    p.down_ = false;
    const uint64_t dropped = p.queue_.TakeDropped();
    p.reports_.push_back("the broker " + p.settings_.url.Where() + " is back; publishing again, " +
                         std::to_string(dropped) + " readings dropped from the full queue");
  }
  p.cv_.notify_all();
}

void BrokerPublisher::OnDisconnect(mosquitto*, void* self, int) {
  auto& p = *static_cast<BrokerPublisher*>(self);
  std::lock_guard lock(p.m_);
  // Why is told by the loop that ends with it.
  p.connected_ = false;
  p.cv_.notify_all();
}

void BrokerPublisher::OnPublish(mosquitto*, void* self, int mid) {
  auto& p = *static_cast<BrokerPublisher*>(self);
  std::lock_guard lock(p.m_);
  if (mid == p.statusMid_) p.statusMid_ = -1;
  p.inFlight_.erase(mid);
  p.cv_.notify_all();
}

#else  // built without libmosquitto

bool BuiltWithMqtt() {
  return false;
}
BrokerPublisher::BrokerPublisher(PublishSettings settings)
    : settings_(std::move(settings)), queue_(settings_.queueLimit) {}
BrokerPublisher::~BrokerPublisher() = default;
bool BrokerPublisher::Start(std::string& why) {
  why = "this citac was built without MQTT (libmosquitto-dev was missing)";
  return false;
}
void BrokerPublisher::Publish(std::string) {}
std::vector<std::string> BrokerPublisher::TakeReports() {
  return {};
}
size_t BrokerPublisher::Stop(int) {
  return 0;
}
bool BrokerPublisher::Connected() const {
  return false;
}
void BrokerPublisher::Send() {}
void BrokerPublisher::Network() {}
void BrokerPublisher::ReportDown(const std::string&) {}
void BrokerPublisher::OnConnect(mosquitto*, void*, int) {}
void BrokerPublisher::OnDisconnect(mosquitto*, void*, int) {}
void BrokerPublisher::OnPublish(mosquitto*, void*, int) {}

#endif

}  // namespace publish
