/*
 * Takes a broker URL apart from left to right: the scheme, the authority up to the first slash,
 * then the topic prefix. Views into the text are cut down step by step, and the results collect in
 * a local BrokerUrl that reaches the caller only after the last check, so a refused URL leaves the
 * caller's object as it was. Where() goes the other way for messages and puts back the brackets
 * that parsing strips from an IPv6 host.
 */
#include "publish/broker_url.h"

#include <charconv>

#include "platform/utf8.h"

namespace publish {

namespace {

constexpr size_t kMostHost = 253;  // a DNS name
// The longest topic, PREFIX/reading, within MQTT's 65535 bytes.
constexpr size_t kMostPrefix = 65535 - 8;

}  // namespace

std::string BrokerUrl::Where() const {
  // Parsing leaves a colon in the host only when it came in brackets, so host ::1 with port 1883
  // gives [::1]:1883; without the brackets the port would run into the address.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseBrokerUrl(std::string_view text, BrokerUrl& url, std::string& why) {
  BrokerUrl parsed;
  auto fail = [&](const std::string& reason) {
    why = "'" + platform::Shown(text) + "' is not a broker URL: " + reason +
          " (mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX)";
    return false;
  };
  std::string_view rest = text;
  if (rest.substr(0, 7) == "mqtt://") {
    rest.remove_prefix(7);
  } else if (rest.substr(0, 8) == "mqtts://") {
    rest.remove_prefix(8);
    parsed.tls = true;
    parsed.port = kMqttsPort;
  } else {
    return fail("it starts with neither mqtt:// nor mqtts://");
  }
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("no /PREFIX for the topics");
  std::string_view authority = rest.substr(0, slash), prefix = rest.substr(slash + 1);
  // Not even echoed: the password would land in a log.
  if (authority.find('@') != std::string_view::npos) {
    why =
        "a broker URL with a user name or password in it is refused (a command line shows in "
        "the process list); give the login with --mqtt-auth FILE";
    return false;
  }

  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("an IPv6 address without its ']'");
    parsed.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("text after the IPv6 address");
    if (!after.empty()) port = after.substr(1);
    if (!after.empty() && port.empty()) return fail("an empty port");
  } else {
    // The first colon divides host from port, so an IPv6 address without brackets is not taken as
    // one: fe80::1 gives host fe80 and port ":1", which the number check below refuses.
    const size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return fail("an empty port");
    }
  }
  if (parsed.host.empty()) return fail("no host");
  if (parsed.host.size() > kMostHost) return fail("a host name longer than 253 characters");
  for (char c : parsed.host)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f || c == '/' ||
        c == '?' || c == '#')
      return fail(
          "a host name with a blank, a control character or a byte beyond ASCII (an "
          "international name goes in its xn-- form)");
  // An empty view here means that no port was written, as a colon with nothing after it has failed
  // above; the scheme's default then stays.
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that does not fit, so `end` has to be the end of the
    // text: 1883x stops at the x. 99999999999 is beyond an int and shows in `ec`.
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
      return fail("the port is 1 to 65535, not '" + platform::Shown(port, 20) + "'");
    parsed.port = value;
  }

  // One trailing slash is a habit, not an empty topic level.
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return fail("no PREFIX for the topics");
  if (prefix.front() == '/' || prefix.find("//") != std::string_view::npos)
    return fail("an empty level in the PREFIX");
  for (char c : prefix) {
    // Wildcards are for subscribers; a broker refuses them in a published topic.
    if (c == '+' || c == '#') return fail("'+' and '#' are not allowed in the PREFIX");
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // compare below the blank and be refused as control characters.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
      return fail("a control character in the PREFIX");
  }
  if (prefix.size() > kMostPrefix)
    return fail("a PREFIX of " + std::to_string(prefix.size()) +
                " bytes (a topic is at most 65535 bytes, so the PREFIX at most " +
                std::to_string(kMostPrefix) + ")");
  // A broker takes topics of UTF-8 only.
  for (size_t i = 0, n; i < prefix.size(); i += n)
    if ((n = platform::Utf8Length(prefix.substr(i))) == 0)
      return fail("a PREFIX that is not UTF-8");
  parsed.prefix = prefix;
  url = std::move(parsed);
  return true;
}

}  // namespace publish
