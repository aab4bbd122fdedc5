// Machine identity on Linux and other POSIX systems: the systemd/dbus machine id, the host name,
// the kernel's thread id. A Windows build replaces this file (docs/windows.md).
#include "MachineIdentity.h"

#include <QFile>
#include <QSysInfo>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace kw::sys {

QString machineGuid()
{
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly))
            return QString::fromLatin1(f.readLine(128)).trimmed();
    }
    return QString();
}

QString computerName()
{
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        name = qEnvironmentVariable("COMPUTERNAME");
    if (name.isEmpty())
        name = qEnvironmentVariable("HOSTNAME");
    return name;
}

quint32 currentThreadId()
{
#if defined(SYS_gettid)
    return quint32(syscall(SYS_gettid));
#else
    return quint32(std::hash<std::thread::id>{}(std::this_thread::get_id()));
#endif
}

quint32 tickCount()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return quint32(ms.count());
}

} // namespace kw::sys
