#include "app/port_advice.h"

#include "platform/serial_devices.h"

std::string PortAdvice(const platform::PortProblem& problem, uint16_t port, bool named,
                       const std::string& dev) {
  if (problem.kind != platform::PortFault::Missing || port > 1) return problem.text;
  if (!named)
    return problem.text + "; name the device with --com" + std::to_string(port + 1) + " DEVICE";
  const std::vector<std::string> present = platform::SerialDevices(dev);
  if (present.empty()) return problem.text + "; no serial device is present";
  std::string text = problem.text + "; the serial devices present are ";
  for (size_t i = 0; i < present.size(); ++i) text += (i ? ", " : "") + present[i];
  return text;
}
