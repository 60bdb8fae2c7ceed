#pragma once
// The platform services on Linux: serial ports over tty devices, the system clock, a speaker.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

struct termios;

namespace platform {

// Sets `t` to the line a BIOS parameter byte asks for: rate, word length, parity and stop bits,
// raw bytes with no flow control, reads that never wait.
void ApplyBiosParams(::termios& t, uint8_t params);

// UART base addresses mapped to tty devices (COM1..COM4 default to /dev/ttyS0..3). A port's
// device is opened, locked (UUCP lock file and flock) and set up at its first BIOS
// initialisation, and its earlier settings are restored when the object goes.
class TtyPorts : public PortIO {
 public:
  explicit TtyPorts(std::array<std::string, 4> devices = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                          "/dev/ttyS3"});
  ~TtyPorts() override;
  uint8_t PortRead(uint16_t address) override;
  void PortWrite(uint16_t address, uint8_t value) override;
  void BiosSerialInit(uint16_t port, uint8_t params) override;
  unsigned WaitForData(uint16_t base, unsigned maxMs) override;
  PortProblem Problem(uint16_t port) const override;
  // Releases every device (restoring its settings, removing its locks). Idempotent.
  void ReleaseAll();
  // Where lock files go; /var/lock unless a test says otherwise.
  void SetLockDir(std::string dir);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class SystemClock : public Clock {
 public:
  void DelayMs(unsigned ms) override;
  uint64_t NowMs() override;
  TimeOfDay GetTime() override;
  DateTime GetDateTime() override;
};

// The PC speaker input device or the console tone where permitted, else `bell` once per tone.
class SystemSpeaker : public Speaker {
 public:
  explicit SystemSpeaker(std::function<void()> bell = {});
  // Looks for the tone device only among `candidates` (input event devices or consoles, in
  // order) instead of the usual places; lets tests choose what the machine offers.
  SystemSpeaker(std::function<void()> bell, std::vector<std::string> candidates);
  ~SystemSpeaker() override;
  void Sound(unsigned hz) override;
  void NoSound() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
