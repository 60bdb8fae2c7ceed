/*
 * Runs two simulated counters as child processes, with their links in a fresh temporary directory.
 * StartSimulators notes the directory, each child and each link as it goes, so StopSimulators can
 * clean up even after a start that failed half way. EndSimulators does the same clean-up and then
 * waits for the children.
 */
#include "app/simulators.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/pty_server.h"

namespace {

// Kept where a signal handler can reach them without allocating.
std::array<pid_t, 2> simChildren = {-1, -1};
std::array<std::array<char, 256>, 2> simLinks{};
std::array<char, 256> simDirPath{};

void Keep(std::array<char, 256>& to, const std::string& path) {
  std::snprintf(to.data(), to.size(), "%s", path.c_str());
}

}  // namespace

bool StartSimulators(std::array<std::string, 4>& devices) {
  // In TMPDIR when it is set, as temporary files go.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/citac-simulate-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "citac: cannot make a directory for the simulator: %s\n",
                 std::strerror(errno));
    return false;
  }
  const std::string dir = pattern;
  Keep(simDirPath, dir);
  for (int port = 0; port < 2; ++port) {
    sim::ServerOptions server;
    server.linkPath = dir + "/com" + std::to_string(port + 1);
    std::string error;
    simChildren[port] = sim::StartPtyServerChild(server, error);
    if (simChildren[port] < 0) {
      std::fprintf(stderr, "citac: cannot start the simulated counter: %s\n", error.c_str());
      return false;
    }
    devices[port] = server.linkPath;
    Keep(simLinks[port], server.linkPath);
  }
  return true;
}

void StopSimulators() {
  for (pid_t& pid : simChildren)
    if (pid > 0) kill(pid, SIGTERM);
  for (auto& link : simLinks)
    if (link[0]) unlink(link.data());
  // rmdir removes only an empty directory, so the links have to go first.
  if (simDirPath[0]) rmdir(simDirPath.data());
}

void EndSimulators() {
  StopSimulators();
  for (pid_t& pid : simChildren) {
    if (pid > 0) waitpid(pid, nullptr, 0);
    // Forgotten once waited for: the system may give the number to another process, which a later
    // stop would then signal.
    pid = -1;
  }
}
