#pragma once
// The counter link: the byte dialogue with the universal counter on one serial port, over the
// polled serial driver. It needs no screen and no application; whoever runs exchanges (the
// command dispatch, the live readouts, the logging run) shares one link.
#include <cstdint>
#include <string>

#include "platform/services.h"

class ExchangeTime;

class CounterLink {
 public:
  // Talks through `ports`, which it keeps; `clock` gives the line's settling pause and the bound
  // on reading off a reply that does not end. The link talks to COM1 until a port is opened.
  CounterLink(platform::PortIO& ports, platform::Clock& clock);

  // Initialises port `port` for the counter, lets it settle and drains it; every exchange
  // after it talks to that port.
  void OpenCounterPort(uint8_t port);
  uint8_t Port() const { return port_; }

  // True when the echo of `command` came back within one of `tries` sends.
  bool SendEchoed(uint8_t command, uint8_t tries);
  // One "M" or "O" exchange; `value` is empty on every failure.
  void ReadFrame(uint8_t command, std::string& value);
  // "M", then up to three "O" while no value came; empty when the link failed. At most five
  // seconds in all, however the line misbehaves.
  void FetchReading(std::string& value);
  // The segment codes of the counter's display, one to eight; false when the exchange failed.
  bool ReadDisplay(std::string& codes);

  // How long the clock jumped (the program stopped, the machine suspended) during the readings
  // since the last call, in milliseconds; 0 when it did not.
  uint64_t TakeJumpedMs();

 private:
  // SendEchoed, each send a step of `time` where given.
  bool SendEchoedIn(uint8_t command, uint8_t tries, ExchangeTime* time);
  // ReadFrame with every wait fitting in `time`.
  void ReadFrameIn(uint8_t command, std::string& value, ExchangeTime& time);
  // Reads what is left of a reply that overran its buffer, up to its closing pause, a number of
  // bytes or a length of time, whichever comes first, and not past the end of `time`.
  void ReadOff(ExchangeTime& time);

  platform::PortIO& ports_;
  platform::Clock& clock_;
  uint8_t port_ = 0;
  uint64_t jumpedMs_ = 0;
};
