#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace kw::bench {

/// What one side of the memory comparison measured while building its 1M-row table.
struct MemoryFigures
{
    qint64 residentGrowth = 0; ///< growth of the process's resident set
    qint64 heapGrowth = 0;     ///< growth of the heap bytes handed out by malloc
    qint64 dataBytes = 0;      ///< the side's own account of its size
    qint64 extraBytes = 0;     ///< a second account, where the side has one
};

/// True where resident memory and heap use can be read (Linux with the GNU C library).
bool memoryMeasurable();
/// Resident set size of this process in bytes; -1 where it cannot be read.
qint64 residentBytes();
/// Heap bytes currently handed out by malloc; -1 where they cannot be read.
qint64 heapInUseBytes();
/// Returns freed heap pages to the system, so that the next run pays for its own pages instead of
/// reusing what the previous run left resident.
void releaseFreeHeap();
/// Runs \a work in a child process that starts as a copy of this one and returns its figures through
/// \a figures; false with \a error set when the child could not run or failed.
bool measureInChild(const std::function<MemoryFigures()> &work, MemoryFigures &figures, QString &error);

} // namespace kw::bench
