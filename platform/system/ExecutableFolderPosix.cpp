// The executable's folder on Linux: Qt reads it from /proc/self/exe. A Windows build replaces this
// file (docs/windows.md).
#include "ExecutableFolder.h"

#include <QCoreApplication>

namespace kw::sys {

QString executableFolder()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

} // namespace kw::sys
