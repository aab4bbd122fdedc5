/*
 * Reads this process's resident set and malloc heap use on Linux with the GNU C library, and
 * elsewhere returns -1 or does nothing, so callers check memoryMeasurable or treat -1 as unknown.
 */
#include "ResidentMemory.h"

#include <cstdio>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#define KW_BENCH_RESIDENT_MEMORY 1
#endif

namespace kw::bench {

#if KW_BENCH_RESIDENT_MEMORY

bool memoryMeasurable()
{
    return true;
}

qint64 residentBytes()
{
    // The second field of statm is the resident page count.
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    // Resident pages times the page size: 25,000 pages of 4096 bytes give 102,400,000 bytes; -1
    // unless both numbers were read.
    return n == 2 ? qint64(resident) * qint64(sysconf(_SC_PAGESIZE)) : -1;
}

qint64 heapInUseBytes()
{
    const struct mallinfo2 mi = mallinfo2();
    // Bytes in use inside the arenas plus those in separately mapped large blocks.
    return qint64(mi.uordblks + mi.hblkhd);
}

void releaseFreeHeap()
{
    malloc_trim(0);
}

#else

bool memoryMeasurable()
{
    return false;
}

qint64 residentBytes()
{
    return -1;
}

qint64 heapInUseBytes()
{
    return -1;
}

void releaseFreeHeap() {}

#endif

} // namespace kw::bench
