#pragma once
// The polled serial port driver: the BIOS initialises the port, single bytes go through the
// registers of its 8250-compatible UART.
#include <array>
#include <cstdint>

#include "platform/services.h"
#include "platform/uart.h"

namespace serial {

// I/O base addresses of COM1..COM4; the BIOS's own table is never consulted.
constexpr std::array<uint16_t, 4> PortBase = platform::uart::kBases;
// Entry k (from 1) is BIOS rate code k - 1.
constexpr std::array<uint16_t, 8> BaudRates = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

constexpr uint16_t lineStatusOffset = platform::uart::kLineStatus;
constexpr uint8_t lsDataReady = platform::uart::kDataReady;
constexpr uint8_t lsTransmitterEmpty = platform::uart::kTransmitterEmpty;

// The BIOS initialisation byte for these settings.
uint8_t BiosInitByte(uint16_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);

// Each call works on the port services it is given: whoever talks to a port holds them, so two
// links never share hidden state.
void ComInit(platform::PortIO& io, uint16_t port, uint16_t baud, uint8_t parity, uint8_t dataBits,
             uint8_t stopBits);
void ComSend(platform::PortIO& io, uint8_t port, uint8_t byte);
// Looks at the line up to `timeoutMs` times, a millisecond apart; true with the byte in `out`
// when one was ready on a look, false (out untouched) when the budget ran out. Only silence
// spends the budget: a byte that ends a longer sleep is taken, however long the sleep took.
bool ComReceive(platform::PortIO& io, uint16_t port, uint16_t timeoutMs, uint8_t& out);

}  // namespace serial
