#pragma once

#include <QByteArray>
#include <QString>

namespace kw::sys {

/// The code page that single-byte texts are held in (the Windows ANSI code page of the offices'
/// machines). The client sets it once at start-up from its settings; "GBK" until then.
QByteArray ansiCodePage();
/// Sets the code page by its name; an unknown name keeps the previous one and returns false.
bool setAnsiCodePage(const QByteArray &name);
/// \a text as a single-byte field holds it: converted to the ANSI code page and back, so characters
/// the code page lacks come back as "?".
QString throughAnsiCodePage(const QString &text);

} // namespace kw::sys
