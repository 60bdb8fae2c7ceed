#include "link/com_driver.h"

namespace serial {
namespace {

constexpr uint16_t dataOffset = platform::uart::kData;

// A port index past the table is not a port: nothing is touched.
bool BaseOf(uint16_t port, uint16_t& base) {
  if (port >= PortBase.size()) return false;
  base = PortBase[port];
  return true;
}

}  // namespace

uint8_t BiosInitByte(uint16_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  uint8_t stop = stopBits <= 1 ? 0 : 1;
  uint8_t word = dataBits == 8 ? 3 : 2;
  // The last entry is never compared, so every rate not found earlier is 9600.
  uint8_t k = 8;
  for (uint8_t i = 0; i < 7; ++i) {
    if (BaudRates[i] == baud) {
      k = i + 1;
      break;
    }
  }
  // Parity is kept to its two bits so that a stray value cannot change the rate code.
  return static_cast<uint8_t>(((k - 1) << 5) | ((parity & 3) << 3) | (stop << 2) | word);
}

void ComInit(platform::PortIO& io, uint16_t port, uint16_t baud, uint8_t parity, uint8_t dataBits,
             uint8_t stopBits) {
  if (port >= PortBase.size()) return;
  io.BiosSerialInit(port, BiosInitByte(baud, parity, dataBits, stopBits));
}

void ComSend(platform::PortIO& io, uint8_t port, uint8_t byte) {
  uint16_t base;
  if (!BaseOf(port, base)) return;
  while (!(io.PortRead(base + lineStatusOffset) & lsTransmitterEmpty)) {
  }
  io.PortWrite(base + dataOffset, byte);
}

bool ComReceive(platform::PortIO& io, uint16_t port, uint16_t timeoutMs, uint8_t& out) {
  uint16_t base;
  if (!BaseOf(port, base)) return false;
  unsigned budget = timeoutMs;
  bool slept = false;
  for (;;) {
    bool ready = io.PortRead(base + lineStatusOffset) & lsDataReady;
    // A wait of one millisecond is the pause between two looks: a byte that came during the
    // last one stays for the next call. A longer wait is a sleep that a byte ends, and the
    // clock behind its report runs on while the program is held up, so a byte found after it
    // came while the program could not look: the line was not quiet, and the byte is taken.
    if (ready && (budget > 0 || slept)) {
      out = io.PortRead(base + dataOffset);
      return true;
    }
    if (budget == 0) return false;
    unsigned spent = io.WaitForData(base, budget);
    slept = spent > 1;
    budget -= spent < budget ? spent : budget;
  }
}

}  // namespace serial
