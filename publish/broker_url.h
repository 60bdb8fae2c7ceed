#pragma once
// Where the readings go: mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX, HOST a name,
// an IPv4 address or an IPv6 address in brackets.
#include <string>
#include <string_view>

namespace publish {

constexpr int kMqttPort = 1883;
constexpr int kMqttsPort = 8883;

struct BrokerUrl {
  bool tls = false;
  std::string host;
  int port = kMqttPort;
  std::string prefix;  // the topics' first levels, e.g. "lab/counter1"

  std::string ReadingTopic() const { return prefix + "/reading"; }
  std::string StatusTopic() const { return prefix + "/status"; }
  // HOST:PORT as a user wrote it, for messages.
  std::string Where() const;
};

// False with the reason in `why` when `text` is not such a URL. A user name or password in it
// is refused: a command line shows in the process list.
bool ParseBrokerUrl(std::string_view text, BrokerUrl& url, std::string& why);

}  // namespace publish
