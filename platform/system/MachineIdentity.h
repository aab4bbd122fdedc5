#pragma once

#include <QString>

namespace kw::sys {

/// The machine's stable identity text: the registry's "MachineGuid" on Windows, the systemd/dbus
/// machine id elsewhere; empty when the machine has none.
QString machineGuid();
/// The computer's name, falling back to the "COMPUTERNAME" (or "HOSTNAME") environment variable.
QString computerName();
/// The calling thread's identifier as the operating system numbers it.
quint32 currentThreadId();
/// Milliseconds since the system started, wrapping at 32 bits like the classic tick count.
quint32 tickCount();

} // namespace kw::sys
