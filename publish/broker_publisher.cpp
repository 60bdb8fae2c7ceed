#include "publish/broker_publisher.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#if CITAC_MQTT
#include <mosquitto.h>
#endif

namespace publish {

namespace {

// Messages handed to the library at a time: enough to keep a link busy, few enough that the
// queue of our own stays the one that holds the backlog (and its bound the one that counts).
constexpr size_t kWindow = 32;
constexpr int kKeepAliveSec = 15;
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

std::string DefaultClientId() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return "citac-" + std::string(host) + "-" + std::to_string(getpid());
}

}  // namespace

#if CITAC_MQTT

bool BuiltWithMqtt() { return true; }

BrokerPublisher::BrokerPublisher(PublishSettings settings)
    : settings_(std::move(settings)), queue_(settings_.queueLimit) {}

BrokerPublisher::~BrokerPublisher() { Stop(0); }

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
    why = what + ": " + (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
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
  mosquitto_reconnect_delay_set(mosq_, 1, 4, true);
  // The network thread first, so that even the first connection (its name lookup included)
  // is made there and not on the caller's time.
  rc = mosquitto_loop_start(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) return failed("cannot start the network thread", rc);
  started_ = true;
  sender_ = std::thread([this] { Send(); });
  rc = mosquitto_connect_async(mosq_, url.host.c_str(), url.port, kKeepAliveSec);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::lock_guard lock(m_);
    ReportDown(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
  }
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
  cv_.wait_until(lock, until,
                 [&] { return !connected_ || (queue_.Empty() && inFlight_.empty()); });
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
  }
  started_ = false;
  lock.unlock();
  cv_.notify_all();
  if (sender_.joinable()) sender_.join();
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  return unsent;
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
    p.ReportDown(std::string("refused the connection: ") + mosquitto_connack_string(rc));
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

void BrokerPublisher::OnDisconnect(mosquitto*, void* self, int rc) {
  auto& p = *static_cast<BrokerPublisher*>(self);
  std::lock_guard lock(p.m_);
  p.connected_ = false;
  // A refused login was told by OnConnect already.
  if (rc != 0 && rc != MOSQ_ERR_CONN_REFUSED)
    p.ReportDown(std::string("cannot be reached: ") +
                 (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)));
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

bool BuiltWithMqtt() { return false; }
BrokerPublisher::BrokerPublisher(PublishSettings settings)
    : settings_(std::move(settings)), queue_(settings_.queueLimit) {}
BrokerPublisher::~BrokerPublisher() = default;
bool BrokerPublisher::Start(std::string& why) {
  why = "this citac was built without MQTT (libmosquitto-dev was missing)";
  return false;
}
void BrokerPublisher::Publish(std::string) {}
std::vector<std::string> BrokerPublisher::TakeReports() { return {}; }
size_t BrokerPublisher::Stop(int) { return 0; }
bool BrokerPublisher::Connected() const { return false; }
void BrokerPublisher::Send() {}
void BrokerPublisher::ReportDown(const std::string&) {}
void BrokerPublisher::OnConnect(mosquitto*, void*, int) {}
void BrokerPublisher::OnDisconnect(mosquitto*, void*, int) {}
void BrokerPublisher::OnPublish(mosquitto*, void*, int) {}

#endif

}  // namespace publish
