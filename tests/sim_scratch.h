#pragma once
// A simulated counter in a scratch folder of its own: its link and its record lie there, and
// when the test ends the simulator is ended (SIGTERM, then reaped) and the folder removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "sim/pty_server.h"
#include "temp_dir.h"

class SimInScratch : public ::testing::Test {
 protected:
  SimInScratch() {
    options_.linkPath = dir_ / "counter";
    options_.recordFile = dir_ / "record";
  }
  void TearDown() override { EndSim(); }

  // Starts the simulator with options_.
  void StartSim() {
    std::string error;
    pid_ = sim::StartPtyServerChild(options_, error);
    ASSERT_GT(pid_, 0) << error;
  }
  // Ends it and returns its wait status; -1 when none runs.
  int EndSim() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // The bytes the simulator has recorded, in order.
  std::string Recorded() const {
    std::ifstream in(options_.recordFile);
    std::string bytes, hex;
    unsigned long ms;
    while (in >> ms >> hex) bytes += static_cast<char>(std::stoul(hex, nullptr, 16));
    return bytes;
  }

  TempDir dir_{"citac-sim"};
  sim::ServerOptions options_;
  pid_t pid_ = -1;
};
