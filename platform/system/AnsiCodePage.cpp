/*
 * Keeps a process-wide code-page name, GBK until setAnsiCodePage accepts a name Qt can encode
 * with; throughAnsiCodePage encodes text into that code page and decodes it back.
 */
#include "AnsiCodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace kw::sys {

namespace {

QByteArray &current()
{
    static QByteArray name("GBK");
    return name;
}

} // namespace

QByteArray ansiCodePage()
{
    return current();
}

bool setAnsiCodePage(const QByteArray &name)
{
    if (!QStringEncoder(name.constData()).isValid())
        return false;
    current() = name;
    return true;
}

QString throughAnsiCodePage(const QString &text)
{
    QStringEncoder encoder(current().constData());
    QStringDecoder decoder(current().constData());
    return decoder.decode(encoder.encode(text));
}

} // namespace kw::sys
