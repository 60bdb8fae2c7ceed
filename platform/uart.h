#pragma once
// The PC's serial UARTs as both port services present them: where their registers are and the
// line status bits the driver looks at.
#include <array>
#include <cstdint>

namespace platform::uart {

constexpr std::array<uint16_t, 4> kBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// Baud by BIOS rate code (bits 7-5 of the parameter byte).
constexpr std::array<unsigned, 8> kRates = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint16_t kData = 0, kLineStatus = 5;
constexpr uint8_t kDataReady = 0x01, kTransmitterEmpty = 0x20;

// The port (0 = COM1 ..) whose registers include `address`, -1 when none.
constexpr int PortOf(uint16_t address) {
  for (size_t i = 0; i < kBases.size(); ++i)
    if (kBases[i] == (address & ~7u)) return static_cast<int>(i);
  return -1;
}

}  // namespace platform::uart
