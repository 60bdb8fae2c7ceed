#include <cstdio>
int main() {
  std::fputs("citac-sim: not built yet\n", stderr);
  return 1;
}
