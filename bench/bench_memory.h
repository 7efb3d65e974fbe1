#pragma once
// What a benchmark reads of the process's memory: its resident size, the C
// heap in use, and the peak resident size since the last reset of it.

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quorvel::bench {

inline double resident_mb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

inline double heap_mb() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The peak resident size starts again from the resident size now.
inline void reset_peak_resident() {
  if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// The peak resident size (VmHWM) since the process started or the last
// reset_peak_resident.
inline double peak_resident_mb() {
  double peak = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "VmHWM:", 6) == 0) {
        long kb = 0;
        if (std::sscanf(line + 6, "%ld", &kb) == 1) peak = double(kb) / 1024.0;
        break;
      }
    std::fclose(status);
  }
  return peak;
}

}  // namespace quorvel::bench
