/*
 * Reads this process's resident set and malloc heap use where Linux and the GNU C library are
 * present. Elsewhere each function reports that nothing can be measured, with false, -1 or an
 * error text. measureInChild forks a copy of the process and runs the work there. The child sends
 * the resulting MemoryFigures back as raw bytes over a pipe, and the parent waits for it, so
 * memory the work takes ends with the child.
 */
#include "ProcessMemory.h"

#include <cstdio>
#include <exception>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
// Left undefined elsewhere, where #if treats it as 0 and selects the stubs below.
#define KW_BENCH_PROCESS_MEMORY 1
#endif

namespace kw::bench {

#if KW_BENCH_PROCESS_MEMORY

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
    // Pages times page size: 2500 resident pages of 4096 bytes give 10,240,000 bytes; fewer than
    // two parsed fields give -1.
    return n == 2 ? qint64(resident) * qint64(sysconf(_SC_PAGESIZE)) : -1;
}

qint64 heapInUseBytes()
{
    const struct mallinfo2 mi = mallinfo2();
    // Bytes in use from ordinary heap allocations plus bytes in separately mapped large blocks, so
    // both kinds of allocation count.
    return qint64(mi.uordblks + mi.hblkhd);
}

void releaseFreeHeap()
{
    malloc_trim(0);
}

bool measureInChild(const std::function<MemoryFigures()> &work, MemoryFigures &figures, QString &error)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error = QStringLiteral("cannot create a pipe to the measuring process");
        return false;
    }
    // Flushed before fork so text still buffered is not written a second time from the child's
    // copy of the buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        error = QStringLiteral("cannot start the measuring process");
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        int status = 1;
        try {
            const MemoryFigures measured = work();
            // The exit status stays 1 unless the whole struct went into the pipe, so a failed or
            // short write counts as a failed run.
            if (write(fds[1], &measured, sizeof measured) == ssize_t(sizeof measured))
                status = 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "measuring process failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "measuring process failed\n");
        }
        close(fds[1]);
        _exit(status); // no exit handlers or destructors of the parent's objects in the copy
    }
    // Closing the parent's write end lets read return 0 once the child exits, instead of blocking
    // when the child wrote nothing.
    close(fds[1]);
    MemoryFigures measured;
    size_t got = 0;
    // A pipe read may deliver fewer bytes than asked, so reading continues until the whole struct
    // has arrived or the pipe ends.
    while (got < sizeof measured) {
        const ssize_t n = read(fds[0], reinterpret_cast<char *>(&measured) + got, sizeof measured - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Success needs all three: a complete struct, a normal exit, and exit status 0.
    if (got != sizeof measured || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = QStringLiteral("the measuring process did not finish");
        return false;
    }
    figures = measured;
    return true;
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

bool measureInChild(const std::function<MemoryFigures()> &, MemoryFigures &, QString &error)
{
    error = QStringLiteral("resident memory is measured on Linux only");
    return false;
}

#endif

} // namespace kw::bench
