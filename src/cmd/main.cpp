// PLACEHOLDER until the run loop lands.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("Missing FILE parameter.\nUsage: %s [FILE]\n", argc > 0 ? argv[0] : "crdforge");
  return 1;
}
