#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

// Decodes every barcode and QR code on an image file with zbarimg, as a scanner at the exam-room door
// would read the printed page.
namespace kw::report::test {

/// Path of zbarimg, or empty when it is not installed.
inline QString zbarimgPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
}

/// The symbols zbarimg finds on \a imagePath as "TYPE:data" (e.g. "CODE-128:250001"), in its order.
inline QStringList decodeSymbols(const QString &imagePath)
{
    QProcess p;
    p.start(zbarimgPath(), {QStringLiteral("-q"), QStringLiteral("--nodbus"), imagePath});
    p.waitForFinished(120000);
    QStringList out;
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << line;
    return out;
}

} // namespace kw::report::test
