#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kw::test {

/// The path of the program \a name built beside the test (every executable lands in one folder).
inline QString toolPath(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

/// How a command-line tool ended: its exit code (-1 when it crashed or did not finish) and what it printed.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

/// Runs the tool \a name built beside the test with \a args, waiting at most \a timeoutMs.
inline ToolRun runTool(const QString &name, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.start(toolPath(name), args);
    p.waitForFinished(timeoutMs);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace kw::test
