/*
 * Checks the kw::sys platform functions against the running Linux machine itself: the executable
 * folder against the kernel's /proc/self/exe link, the machine identity against /etc/machine-id,
 * the printer list against the CUPS queue named in KW_TEST_PRINTER, and the Chinese font families
 * against the installed fonts. Each slot stands alone and skips when the machine lacks the file or
 * the printer it needs.
 */
#include "ExecutableFolder.h"
#include "FontLookup.h"
#include "InstalledPrinters.h"
#include "MachineIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QTest>

/// This platform's implementations behind platform/system, held against the machine itself.
class tst_Platform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void executableFolderHoldsThisProgram();
    void machineIdentity();
    void installedPrintersListTheTestQueue();
    void chineseTextHasAFont();
};

void tst_Platform::executableFolderHoldsThisProgram()
{
    const QString folder = kw::sys::executableFolder();
    QVERIFY(!folder.isEmpty());
    // The folder the kernel says the running image came from.
    const QFileInfo self(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    // Both sides are canonicalised, so symbolic links or a trailing separator cannot make the same
    // folder compare unequal.
    QCOMPARE(QFileInfo(folder).canonicalFilePath(), self.canonicalPath());
}

void tst_Platform::machineIdentity()
{
    QFile id(QStringLiteral("/etc/machine-id"));
    if (!id.open(QIODevice::ReadOnly))
        QSKIP("this machine has no /etc/machine-id");
    // The file ends with a newline, hence the trim before comparing.
    QCOMPARE(kw::sys::machineGuid(), QString::fromLatin1(id.readAll()).trimmed());
    QVERIFY(!kw::sys::computerName().isEmpty());
    QVERIFY(kw::sys::currentThreadId() != 0);
}

void tst_Platform::installedPrintersListTheTestQueue()
{
    const QString queue = qEnvironmentVariable("KW_TEST_PRINTER");
    if (queue.isEmpty())
        QSKIP("no CUPS PDF printer: scripts/test provides one (KW_TEST_PRINTER)");
    QVERIFY2(kw::sys::installedPrinterNames().contains(queue), qPrintable(kw::sys::installedPrinterNames().join(u',')));
}

void tst_Platform::chineseTextHasAFont()
{
    const QStringList families = kw::sys::chineseFontFamilies();
    QVERIFY(!families.isEmpty());
    const QString family = kw::sys::firstInstalledFamily(families);
    QVERIFY2(!family.isEmpty(), qPrintable(families.join(u',')));
    QFont font(family);
    // Without merging, Qt cannot borrow glyphs from other fonts, so each check below proves the
    // chosen family itself covers the character.
    font.setStyleStrategy(QFont::NoFontMerging);
    const QFontMetrics metrics(font);
    // The UTF-32 literal array includes its terminating zero, which the if skips.
    for (char32_t c : U"考务打印乌鲁木齐")
        if (c)
            QVERIFY2(metrics.inFontUcs4(c), qPrintable(family));
    // An unknown family yields an empty string rather than a fallback.
    QCOMPARE(kw::sys::firstInstalledFamily({QStringLiteral("No Such Family 1987")}), QString());
}

QTEST_MAIN(tst_Platform)
#include "tst_platform.moc"
