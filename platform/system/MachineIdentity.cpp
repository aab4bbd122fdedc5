/*
 * Gathers what identifies this machine and thread: a stable machine id from the registry or a
 * machine-id file, a host name with environment fallbacks, the OS thread id and a wrapping
 * millisecond tick. The functions share no state and may be called in any order.
 */
#include "MachineIdentity.h"

#include <QFile>
#include <QSettings>
#include <QSysInfo>

#include <chrono>
#include <functional>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kw::sys {

QString machineGuid()
{
#ifdef Q_OS_WIN
    const QSettings key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Cryptography"),
                        QSettings::Registry64Format);
    return key.value(QStringLiteral("MachineGuid")).toString();
#else
    // The first file that opens decides, even if its first line is empty; at most 128 bytes are
    // read and the trailing newline is trimmed.
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly))
            return QString::fromLatin1(f.readLine(128)).trimmed();
    }
    return QString();
#endif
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
#ifdef Q_OS_WIN
    return quint32(GetCurrentThreadId());
#elif defined(SYS_gettid)
    return quint32(syscall(SYS_gettid));
#else
    return quint32(std::hash<std::thread::id>{}(std::this_thread::get_id()));
#endif
}

quint32 tickCount()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The cast keeps only the low 32 bits, so 4294967296 ms reads as 0.
    return quint32(ms.count());
}

} // namespace kw::sys
