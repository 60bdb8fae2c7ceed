#pragma once
// The operating-system services the program uses, one interface each, so that tests can run
// the whole program on virtual time, a virtual serial line and a memory screen.
#include <cstdint>
#include <string>

namespace platform {

class ScreenDriver;

// Why the device behind a port cannot be used, as its callers act on it.
enum class PortFault {
  None,
  NotAssigned,  // no device named for the port
  Missing,      // the device does not exist (it never did in this run)
  Disappeared,  // it went during the run (an adapter pulled, a simulator ended)
  HungUp,       // the line hung up, or nothing is connected on its other end
  NoDevice,     // a name with no device behind it (an adapter not plugged in)
  Denied,       // no permission to read and write it
  InUse,        // another program, or this one, holds it
  NotSerial,    // not a serial line: a file, the program's own terminal
  Failed,       // any other failure of the system
};

struct PortProblem {
  PortFault kind = PortFault::None;
  std::string text;  // for the operator: "COM1: /dev/ttyUSB0 is in use by another program"
  bool ok() const { return kind == PortFault::None; }
};

// The PC's I/O ports of the serial UARTs and the BIOS serial service (interrupt 14h, AH = 0).
class PortIO {
 public:
  virtual ~PortIO() = default;
  virtual uint8_t PortRead(uint16_t address) = 0;
  virtual void PortWrite(uint16_t address, uint8_t value) = 0;
  // Initialises serial port `port` (0 = COM1 ..) with the BIOS parameter byte.
  virtual void BiosSerialInit(uint16_t port, uint8_t params) = 0;
  // Waits until the UART at `base` has a byte ready, at most maxMs milliseconds, and returns the
  // whole milliseconds spent: maxMs when nothing came. The virtual line waits exactly one
  // millisecond per call; the real one sleeps in the kernel until a byte or the end of the budget.
  virtual unsigned WaitForData(uint16_t base, unsigned maxMs) = 0;
  // Why the device behind `port` could not be used; PortFault::None when it could.
  virtual PortProblem Problem(uint16_t /*port*/) const { return {}; }
};

struct TimeOfDay {
  uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

// The local date and time with its offset from UTC, for stamps that a run of many days can be
// read back by.
struct DateTime {
  TimeOfDay time;
  uint16_t millisecond = 0;
  int16_t year = 1970;
  uint8_t month = 1, day = 1;
  int16_t utcOffsetMinutes = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void DelayMs(unsigned ms) = 0;
  // Monotonic milliseconds since an arbitrary start.
  virtual uint64_t NowMs() = 0;
  virtual TimeOfDay GetTime() = 0;
  // The same reading with its date; a clock that knows no date gives the time on 1970-01-01.
  virtual DateTime GetDateTime() {
    DateTime d;
    d.time = GetTime();
    d.millisecond = static_cast<uint16_t>(d.time.hundredths * 10);
    return d;
  }
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Sound(unsigned hz) = 0;
  virtual void NoSound() = 0;
};

// Everything the program takes from its platform, set up once in main or in a test fixture.
struct Services {
  PortIO& port;
  Clock& clock;
  Speaker& speaker;
  ScreenDriver& screen;
};

}  // namespace platform
