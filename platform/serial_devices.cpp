#include "platform/serial_devices.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <tuple>

namespace platform {
namespace {

constexpr std::array<std::string_view, 3> kFamilies = {"ttyS", "ttyUSB", "ttyACM"};

// The family and number of a serial device's name; false for any other name.
bool Parse(const std::string& name, size_t& family, unsigned long& number) {
  for (size_t f = 0; f < kFamilies.size(); ++f) {
    const std::string_view prefix = kFamilies[f];
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    family = f;
    number = std::stoul(digits);
    return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> SerialDevices(const std::string& dev) {
  namespace fs = std::filesystem;
  std::vector<std::tuple<size_t, unsigned long, std::string>> ttys;
  std::error_code ec;
  for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    size_t family;
    unsigned long number;
    std::error_code e;
    if (Parse(name, family, number) && it->is_character_file(e))
      ttys.emplace_back(family, number, it->path().string());
  }
  std::sort(ttys.begin(), ttys.end());
  std::vector<std::string> found;
  for (const auto& t : ttys) found.push_back(std::get<2>(t));

  std::vector<std::string> links;
  const fs::path byId = fs::path(dev) / "serial" / "by-id";
  ec.clear();
  for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec))
    if (std::error_code e; it->is_symlink(e) && fs::exists(it->path(), e))
      links.push_back(it->path().string());
  std::sort(links.begin(), links.end());
  found.insert(found.end(), links.begin(), links.end());
  return found;
}

}  // namespace platform
