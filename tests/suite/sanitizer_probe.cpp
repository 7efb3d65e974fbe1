// A fault on demand, for the test of the sanitizer run's count: built with
// the run's flags as a library (its faults) and a program over it.
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" int probe_overflow(int by) {
  int value = INT_MAX;
  value += by;  // signed overflow for any by > 0: UBSan's
  return value;
}

extern "C" int probe_freed(int at) {
  int* block = new int[4]();
  delete[] block;
  return block[at];  // a read of freed memory: AddressSanitizer's
}

#ifdef SANITIZER_PROBE_PROGRAM
int main(int argc, char** argv) {
  // The argument counts are not known to the compiler, so neither fault is
  // folded away.
  if (argc == 2 && std::strcmp(argv[1], "overflow") == 0) return probe_overflow(argc - 1) == 0;
  if (argc == 2 && std::strcmp(argv[1], "freed") == 0) return probe_freed(argc - 1);
  if (argc == 2 && std::strcmp(argv[1], "clean") == 0) return probe_overflow(argc - 2) == 0;
  std::fprintf(stderr, "usage: %s overflow|freed|clean\n", argv[0]);
  return 1;
}
#endif
