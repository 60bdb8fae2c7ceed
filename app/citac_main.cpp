#include <cstdio>
int main() {
  std::fputs("citac: the program is not built yet\n", stderr);
  return 1;
}
