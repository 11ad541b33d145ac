// lidwarden: the companion command-line tool. Its commands arrive with the request queue.
#include <cstdio>

int main() {
  std::fputs("lidwarden: the companion commands are not built yet\n", stderr);
  return 2;
}
