// kwz entry point.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
    std::puts("kwz 0.1.0");
    return 0;
  }
  std::puts("kwz: not built yet");
  return 0;
}
