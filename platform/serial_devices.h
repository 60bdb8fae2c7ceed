#pragma once
// The serial devices a machine offers, for the advice when a named one is not there.
#include <string>
#include <vector>

namespace platform {

// The serial devices under `dev` (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, in the order of their
// numbers), then the links in `dev`/serial/by-id/ by name; empty when there are none.
std::vector<std::string> SerialDevices(const std::string& dev = "/dev");

}  // namespace platform
