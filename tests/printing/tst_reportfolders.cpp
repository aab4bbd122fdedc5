// Where templates are read from and where the designer saves them: beside the executable, then the
// writable folder, then the installed one, which is never written.
#include "ReportFolders.h"
#include "ReportReader.h"
#include "TemplateFile.h"

#include "ExecutableFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kw::documents;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The shipped pupil list with its own title, to tell the copies apart.
QByteArray templateTitled(const char *title)
{
    QByteArray xml = readFile(QDir(kw::sys::executableFolder()).filePath(QStringLiteral("xsmc.fr3")));
    xml.replace("title=\"25日考场学生信息表\"", QByteArray("title=\"") + title + '"');
    return xml;
}

} // namespace

class tst_ReportFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void lookupOrder();
    void designerSavesToTheWritableFolder();
    void designerEditsBesideTheExecutable();
    void writableFolderInsideTheInstalledOneIsRefused();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_installed, m_writable;
};

void tst_ReportFolders::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_installed = m_root->filePath(QStringLiteral("usr/share/kwprint/reports"));
    m_writable = m_root->filePath(QStringLiteral("var/lib/kwprint/reports")); // made on first save
    QVERIFY(QDir().mkpath(m_installed));
    setInstalledReportFolder(m_installed);
    setWritableReportFolder(m_writable);
}

void tst_ReportFolders::cleanup()
{
    setInstalledReportFolder({});
    setWritableReportFolder({});
    m_root.reset();
}

void tst_ReportFolders::lookupOrder()
{
    const QString beside = kw::sys::executableFolder();
    QCOMPARE(reportFolders(), QStringList({QDir::cleanPath(beside), m_writable, m_installed}));
    QVERIFY(QDir().mkpath(m_writable));
    // Only installed; installed and writable; all three (zkz.fr3 lies beside the test as beside kwprint).
    QVERIFY(writeFile(m_installed + QStringLiteral("/only-installed.fr3"), templateTitled("installed")));
    QVERIFY(writeFile(m_installed + QStringLiteral("/edited.fr3"), templateTitled("installed")));
    QVERIFY(writeFile(m_writable + QStringLiteral("/edited.fr3"), templateTitled("edited")));
    QVERIFY(writeFile(m_writable + QStringLiteral("/zkz.fr3"), templateTitled("edited")));
    QCOMPARE(findReport(QStringLiteral("only-installed.fr3")), m_installed + QStringLiteral("/only-installed.fr3"));
    QCOMPARE(findReport(QStringLiteral("edited.fr3")), m_writable + QStringLiteral("/edited.fr3"));
    QVERIFY(QFile::exists(beside + QStringLiteral("/zkz.fr3")));
    QCOMPARE(findReport(QStringLiteral("zkz.fr3")), QDir(beside).filePath(QStringLiteral("zkz.fr3")));
    // Nowhere: its place beside the executable, which loads as a missing file.
    QCOMPARE(findReport(QStringLiteral("nowhere.fr3")), QDir(beside).filePath(QStringLiteral("nowhere.fr3")));
}

void tst_ReportFolders::designerSavesToTheWritableFolder()
{
    const QString shipped = m_installed + QStringLiteral("/letter.fr3");
    QVERIFY(writeFile(shipped, templateTitled("shipped")));
    QVERIFY(QFile::setPermissions(shipped, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QByteArray shippedBytes = readFile(shipped);
    QVERIFY(shippedBytes.contains("title=\"shipped\""));

    QString error;
    const QString path = designReportPath(QStringLiteral("letter.fr3"), &error);
    QCOMPARE(path, m_writable + QStringLiteral("/letter.fr3"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(readFile(path), shippedBytes);

    // The designer's save: the backup of the shipped layout beside the copy, the installed file untouched.
    kw::report::Report edited;
    QVERIFY(kw::report::ReportReader::load(path, &edited).ok());
    edited.title = QStringLiteral("edited");
    QVERIFY2(kw::report::TemplateFile::save(edited, path, &error), qPrintable(error));
    QCOMPARE(readFile(kw::report::TemplateFile::backupPath(path)), shippedBytes);
    QCOMPARE(readFile(shipped), shippedBytes);
    QCOMPARE(QDir(m_installed).entryList(QDir::Files), QStringList{QStringLiteral("letter.fr3")});
    // The print commands read the edit; a second design opens the edit, not the shipped layout.
    QCOMPARE(findReport(QStringLiteral("letter.fr3")), path);
    QCOMPARE(designReportPath(QStringLiteral("letter.fr3"), &error), path);
    QVERIFY(readFile(path).contains("title=\"edited\""));
    // "恢复原模板" brings the shipped layout back in the writable folder.
    QVERIFY2(kw::report::TemplateFile::restore(path, &error), qPrintable(error));
    QCOMPARE(readFile(path), shippedBytes);
    QCOMPARE(readFile(shipped), shippedBytes);
}

void tst_ReportFolders::designerEditsBesideTheExecutable()
{
    // A copy unpacked with its templates (here the build tree) keeps editing them where they lie.
    QString error;
    const QString beside = QDir(kw::sys::executableFolder()).filePath(QStringLiteral("zkz.fr3"));
    QCOMPARE(designReportPath(QStringLiteral("zkz.fr3"), &error), beside);
    QVERIFY(!QFile::exists(m_writable + QStringLiteral("/zkz.fr3")));
    // A template found nowhere is begun in the writable folder.
    QCOMPARE(designReportPath(QStringLiteral("new.fr3"), &error), m_writable + QStringLiteral("/new.fr3"));
    QVERIFY(!QFile::exists(m_writable + QStringLiteral("/new.fr3")));
}

void tst_ReportFolders::writableFolderInsideTheInstalledOneIsRefused()
{
    QVERIFY(writeFile(m_installed + QStringLiteral("/letter.fr3"), templateTitled("shipped")));
    for (const QString &folder : {m_installed, m_installed + QStringLiteral("/mine")}) {
        setWritableReportFolder(folder);
        QString error;
        QVERIFY(designReportPath(QStringLiteral("letter.fr3"), &error).isEmpty());
        QVERIFY2(error.contains(m_installed), qPrintable(error));
    }
    QCOMPARE(QDir(m_installed).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("letter.fr3")});
}

QTEST_GUILESS_MAIN(tst_ReportFolders)
#include "tst_reportfolders.moc"
