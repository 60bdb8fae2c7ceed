// as_limit KB PEAKFILE COMMAND...: runs COMMAND with its address space limited to KB kilobytes
// (0: no limit), writes the command's peak resident size in kilobytes to PEAKFILE and ends with
// the command's exit status (128 + the signal that ended it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: as_limit KB PEAKFILE COMMAND...\n");
    return 2;
  }
  const unsigned long long kb = std::strtoull(argv[1], nullptr, 10);
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (kb > 0) {
      const rlimit limit{kb * 1024, kb * 1024};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    }
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 2;
  if (FILE* peak = std::fopen(argv[2], "w")) {
    std::fprintf(peak, "%ld\n", usage.ru_maxrss);
    std::fclose(peak);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
