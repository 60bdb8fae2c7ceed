#pragma once
// A counter link on virtual time and a virtual serial line, with the simulated counter on COM1
// and a counter that answers as a test scripts it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "link/counter_protocol.h"
#include "link/frame_check.h"
#include "platform/virtual_line.h"
#include "sim/counter_model.h"

using Bytes = std::vector<uint8_t>;

// A reply frame: lead byte, `second`, the value and its check byte.
inline Bytes Frame(char second, const std::string& value) {
  Bytes f = {0x02, static_cast<uint8_t>(second)};
  for (unsigned char c : value) f.push_back(c);
  f.push_back(serial::FrameCheck(std::string(1, second) + value));
  return f;
}

// Echoes as told and answers each "M", "O" or "D" with the next scripted reply.
class ScriptedCounter : public platform::LinePeer {
 public:
  std::vector<platform::PeerChunk> OnByte(uint8_t byte) override {
    std::vector<platform::PeerChunk> out;
    if (!wrongEchoes.empty() && wrongEchoes.front() == byte) {
      wrongEchoes.pop_front();
      out.push_back({0, {static_cast<uint8_t>(byte ^ 0x20)}});
      return out;
    }
    out.push_back({0, {byte}});
    if ((byte == 'M' || byte == 'O' || byte == 'D') && !replies.empty()) {
      if (!replies.front().empty()) out.push_back({2, replies.front()});
      replies.pop_front();
    }
    return out;
  }
  std::deque<Bytes> replies;        // an empty reply: echo only
  std::deque<uint8_t> wrongEchoes;  // the next echo of these bytes comes back wrong
};

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() { ports.Attach(0, counter); }

  void UseScripted() { ports.Attach(0, scripted); }
  void Open() {
    link.OpenCounterPort(0);
    ports.ClearSent(0);
  }
  std::string Fetch() {
    std::string value;
    link.FetchReading(value);
    return value;
  }
  Bytes Sent() const { return ports.SentBytes(0); }

  platform::VirtualClock clock;
  platform::VirtualPorts ports{clock};
  sim::CounterModel counter{2};
  ScriptedCounter scripted;
  CounterLink link{ports, clock};
};
