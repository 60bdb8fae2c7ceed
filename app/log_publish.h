#pragma once
// --mqtt of citac log: each reading, once written, also onto the lab's message broker. The
// file stays the record: the broker is served from threads of its own and its outages are
// told on standard error, never ending or holding up the run.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "logging/logging_run.h"
#include "publish/broker_publisher.h"

struct MqttOptions {
  std::string url;   // empty: no publishing
  std::string auth;  // --mqtt-auth FILE
  std::string ca;    // --mqtt-ca FILE
  long queue = static_cast<long>(publish::kDefaultQueueLimit);
  bool given = false;  // some --mqtt-* option was given
};

// The option values' checks, for the option table; each returns why a value is refused.
std::string ApplyMqttUrl(MqttOptions& o, const std::string& value);
std::string ApplyMqttQueue(MqttOptions& o, const std::string& value);
// Whether the options go together; why not.
std::string CheckMqttOptions(const MqttOptions& o);
// For --help: whether this build can publish.
std::string MqttBuildNote();

class LogPublishing : public logging::ReadingObserver {
 public:
  // Reads the login file and starts the connection; null with the reason on `err` when the
  // options cannot work (a login file others may read, a missing CA file).
  static std::unique_ptr<LogPublishing> Start(const MqttOptions& options, uint8_t port,
                                              std::ostream& err);
  void ReadingWritten(const platform::DateTime& taken, std::string_view value) override;
  // Tells on `err` what happened to the connection since the last call.
  void Report(std::ostream& err);
  // Lets the queue go out, marks the run offline and tells what was not published.
  void End(std::ostream& err);

 private:
  LogPublishing(publish::PublishSettings settings, uint8_t port);
  publish::BrokerPublisher publisher_;
  std::string port_, host_;
};
