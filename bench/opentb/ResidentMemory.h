#pragma once

#include <QtGlobal>

namespace kw::bench {

/// True where resident memory and heap use can be read (Linux with the GNU C library).
bool memoryMeasurable();
/// Resident set size of this process in bytes; -1 where it cannot be read.
qint64 residentBytes();
/// Heap bytes currently handed out by malloc, all arenas; -1 where they cannot be read.
qint64 heapInUseBytes();
/// Returns freed heap pages of every arena to the system, so that a reading after it counts what is
/// held, not what was used on the way and freed.
void releaseFreeHeap();

} // namespace kw::bench
