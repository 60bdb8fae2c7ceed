#pragma once
// Readings onto an MQTT broker. The sampling side only queues a message and wakes the sender;
// a sender thread hands the queue to libmosquitto, and a network thread runs the library's
// connection (connect, send, acknowledgements, reconnect after an outage), so a broker that is
// slow, away or refusing never holds up a reading. Topics: PREFIX/reading (QoS 1), PREFIX/status
// (retained "online" while connected, "offline" at the end and as the last will).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publish/bounded_queue.h"
#include "publish/broker_url.h"
#include "publish/credentials.h"

struct mosquitto;
struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace publish {

// Whether this build has the broker connection (libmosquitto was found when it was built).
bool BuiltWithMqtt();

constexpr size_t kDefaultQueueLimit = 10'000;

struct PublishSettings {
  BrokerUrl url;
  std::optional<Credentials> login;
  std::string caFile;  // mqtts: a lab's own CA; empty: the system's CA store
  size_t queueLimit = kDefaultQueueLimit;
  std::string clientId;  // empty: citac-HOST-PID
};

class BrokerPublisher {
 public:
  explicit BrokerPublisher(PublishSettings settings);
  ~BrokerPublisher();  // Stop(0) when still running
  BrokerPublisher(const BrokerPublisher&) = delete;
  BrokerPublisher& operator=(const BrokerPublisher&) = delete;

  // Sets the connection up and starts the threads; the connecting itself goes on in them.
  // False, with the reason in `why`, only when the settings cannot work at all (no such CA
  // file or one without a certificate, a build without MQTT).
  bool Start(std::string& why);
  // Queues one reading's payload; takes a lock for a moment, never waits for the network.
  void Publish(std::string payload);
  // What happened to the connection since the last call, a line each for standard error: one
  // when it is lost or refused, one when it is back with the count dropped meanwhile, one
  // for readings dropped while connected (a broker slower than the readings).
  std::vector<std::string> TakeReports();
  // Lets the queue go out while the broker is there (at most `drainMs`), marks the status
  // "offline" and ends the connection. Returns how many readings were never published.
  size_t Stop(int drainMs);

  bool Connected() const;

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  // OpenSSL's check of each certificate of the broker's chain; keeps why one failed.
  static int OnVerify(int ok, x509_store_ctx_st* store);
  void Send();
  void Network();
  // Holding m_: notes an outage once, with its reason.
  void ReportDown(const std::string& why);
  // Holding m_: notes the readings dropped while connected, which a slow broker costs.
  void ReportSlowDrops();

  PublishSettings settings_;
  mosquitto* mosq_ = nullptr;
  ssl_ctx_st* tls_ = nullptr;
  mutable std::mutex m_;
  std::condition_variable cv_;
  BoundedQueue queue_;
  std::set<int> inFlight_;  // handed to the library, not yet acknowledged
  int statusMid_ = -1;      // the "offline" at the end, until acknowledged
  bool connected_ = false, down_ = false, stopping_ = false, started_ = false;
  bool refused_ = false;            // this attempt's refusal is told already
  uint64_t droppedConnected_ = 0;   // dropped while connected, not told yet
  std::string certificateProblem_;  // why this attempt's broker certificate was refused
  std::vector<std::string> reports_;
  std::thread sender_, network_;
};

}  // namespace publish
