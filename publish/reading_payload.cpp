/*
 * Turns one reading into the JSON text that is published. The value goes in twice, as the
 * untouched string and, where JsonNumber can rewrite it by JSON's grammar, as a number. That
 * rewriting works on the characters and never passes through a double, so no digit is rounded
 * away.
 */
#include "publish/reading_payload.h"

#include <cstdio>

#include "platform/json_writer.h"

namespace publish {

namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string IsoTime(const LocalTime& t) {
  // The sign is printed apart from the magnitude, as hours alone would lose it: −30 minutes gives
  // -00:30, −210 gives -03:30.
  const int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return buf;
}

std::optional<std::string> JsonNumber(std::string_view value) {
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(' ') - first + 1);
  std::string out;
  size_t i = 0;
  // The trimmed value holds at least one character, so value[0] exists. A '+' is dropped, since
  // JSON has none before a number.
  if (value[i] == '+' || value[i] == '-') {
    if (value[i] == '-') out += '-';
    ++i;
  }
  std::string whole, fraction;
  while (i < value.size() && Digit(value[i])) whole += value[i++];
  if (i < value.size() && value[i] == '.') {
    ++i;
    while (i < value.size() && Digit(value[i])) fraction += value[i++];
  }
  // One side of the point is enough: ".5" becomes 0.5 and "5." becomes 5, but a lone sign or point
  // is no number.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::string exponent;
  if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
    ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) exponent += value[i++];
    const size_t digits = i;
    while (i < value.size() && Digit(value[i])) exponent += value[i++];
    if (i == digits) return std::nullopt;
  }
  // Text left over, such as a unit after the digits, refuses the whole value.
  if (i != value.size()) return std::nullopt;
  const size_t nonZero = whole.find_first_not_of('0');
  // "007" becomes 7 and "000" a single 0.
  out += nonZero == std::string::npos ? "0" : whole.substr(nonZero);
  if (!fraction.empty()) out += '.' + fraction;
  if (!exponent.empty()) out += 'e' + exponent;
  return out;
}

std::string ReadingPayload(std::string_view isoTime, std::string_view value, std::string_view port,
                           std::string_view host) {
  const std::optional<std::string> number = JsonNumber(value);
  std::string out;
  platform::JsonWriter json(out);
  json.BeginObject().Key("time").String(isoTime).Key("value").String(value).Key("number");
  if (number)
    json.Number(*number);
  else
    json.Null();
  json.Key("port").String(port).Key("host").String(host).EndObject();
  return out;
}

}  // namespace publish
