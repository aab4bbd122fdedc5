#include "ClientModule.h"
#include "Delta.h"
#include "HttpClient.h"
#include "RecordSet.h"
#include "ServiceProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace kw::rpc;
using kw::test::ServiceProcess;

namespace {

// Every SUBMIT of the test inserts one batch of this many rows in one transaction, so a copy that holds
// part of a batch is a copy of no state the database was ever in.
constexpr int kBatchRows = 10;

QString kwservice()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kwservice"));
}

Record params(std::initializer_list<std::pair<const char *, Value>> values)
{
    Record r;
    for (const auto &[name, value] : values)
        r.insert(QString::fromLatin1(name), value);
    return r;
}

// Rows per batch in an SQLite file, read with SQLite itself; empty when the file does not open.
QMap<qint64, qint64> batchesIn(const QString &file, QString *check)
{
    QMap<qint64, qint64> batches;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select batch, count(*) from backup_rows group by batch", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                batches.insert(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
        }
        sqlite3_finalize(stmt);
        if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            *check = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return batches;
}

// Names in a folder other than the ones a test put there: what a failed backup left behind.
QStringList leftovers(const QString &folder, const QStringList &expected)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : expected)
        names.removeAll(name);
    return names;
}

} // namespace

/// `kwservice backup` copying a real kwservice's SQLite file while SUBMITs go on, and failing cleanly.
class tst_Backup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void backupWhileSubmitting();
    void failures_data();
    void failures();
    void arguments_data();
    void arguments();

private:
    bool submitBatch(qint64 batch);

    ServiceProcess m_service{{QStringLiteral("--policy"), QStringLiteral("open")}};
    HttpClient m_http;
    ClientModule m_client;
    QTemporaryDir m_dir;
};

void tst_Backup::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_service.start(ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    m_http.setServerUrl(m_service.baseUrl());
    m_client.setClient(&m_http);
    // Some tens of megabytes, so the copy takes many steps while the SUBMITs below go on.
    const Value made = m_client.call(
        QStringLiteral("RUNSQL"),
        params({{"sql", Value::text(QStringLiteral(
                            "create table backup_rows (id integer primary key, batch integer not null, payload varchar(400)); "
                            "insert into backup_rows (batch, payload) select 0, hex(randomblob(190)) from "
                            "(with recursive n(x) as (select 1 union all select x + 1 from n where x < 100000) select x from n)"))}}));
    QVERIFY2(made.kind() == Value::Kind::Boolean, qPrintable(made.toString()));
}

void tst_Backup::cleanupTestCase()
{
    m_service.stop();
}

bool tst_Backup::submitBatch(qint64 batch)
{
    Delta d({{"batch", 3, 0, true}, {"payload", 24, 400, false}});
    for (int i = 0; i < kBatchRows; ++i)
        d.addInsert({{0, Value::integer(batch)}, {1, Value::text(QStringLiteral("批次 %1 行 %2").arg(batch).arg(i))}});
    const Value v = m_client.call(QStringLiteral("SUBMIT"), params({{"TBNAME", Value::text(QStringLiteral("backup_rows"))},
                                                                    {"KEYFIELDS", Value::text(QString())},
                                                                    {"Delta", Value::delta(d)}}));
    return v.kind() == Value::Kind::Boolean && v.asBoolean();
}

void tst_Backup::backupWhileSubmitting()
{
    const QString copy = m_dir.filePath(QStringLiteral("copy.sqlite"));
    qint64 batch = 0;
    QVERIFY(submitBatch(++batch));

    QProcess backup;
    backup.start(kwservice(), {QStringLiteral("backup"), QStringLiteral("--db"), m_service.databaseUrl(), QStringLiteral("--out"), copy});
    QVERIFY(backup.waitForStarted());
    const qint64 firstDuring = batch + 1;
    while (backup.state() != QProcess::NotRunning) {
        QVERIFY(submitBatch(++batch));
        backup.waitForFinished(0);
    }
    const qint64 lastDuring = batch;
    QVERIFY2(backup.exitStatus() == QProcess::NormalExit && backup.exitCode() == 0, backup.readAllStandardError().constData());
    QVERIFY(backup.readAllStandardOutput().startsWith("copied "));
    qInfo("%lld SUBMITs went on while the backup ran", lastDuring - firstDuring + 1);
    QVERIFY(lastDuring >= firstDuring);

    // The copy opens and is one state of the database: the base rows, every batch submitted before the
    // backup started, whole batches only, none missing in between.
    QString check;
    const QMap<qint64, qint64> batches = batchesIn(copy, &check);
    QCOMPARE(check, QStringLiteral("ok"));
    QCOMPARE(batches.value(0), 100000);
    const qint64 newest = batches.isEmpty() ? -1 : batches.lastKey();
    QVERIFY2(newest >= firstDuring - 1 && newest <= lastDuring, qPrintable(QString::number(newest)));
    for (qint64 b = 1; b <= newest; ++b)
        QCOMPARE(batches.value(b), qint64(kBatchRows));
    QCOMPARE(batches.size(), int(newest + 1));
    // The copy is readable by its owner only: it holds pupils' data and password digests.
    QCOMPARE(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QCOMPARE(leftovers(m_dir.path(), {QStringLiteral("copy.sqlite")}), QStringList());

    // The service kept every SUBMIT, and a second backup replaces the first copy with the newer state.
    QVERIFY(submitBatch(++batch));
    QProcess again;
    again.start(kwservice(), {QStringLiteral("backup"), QStringLiteral("--db"), m_service.databaseUrl(), QStringLiteral("--out"), copy});
    QVERIFY(again.waitForFinished(60000));
    QCOMPARE(again.exitCode(), 0);
    const QMap<qint64, qint64> later = batchesIn(copy, &check);
    QCOMPARE(later.size(), int(batch + 1));
    QCOMPARE(later.value(batch), qint64(kBatchRows));
}

void tst_Backup::failures_data()
{
    QTest::addColumn<QString>("out");           // the copy's name, under the test's folder
    QTest::addColumn<qint64>("fileSizeLimit");  // the most bytes the backup may write to one file; 0: no limit
    QTest::addColumn<QString>("message");

    QTest::addRow("folder that does not exist") << "missing/copy.sqlite" << qint64(0) << "cannot write in";
    QTest::addRow("folder that is a file") << "plain-file/copy.sqlite" << qint64(0) << "cannot write in";
    QTest::addRow("a folder under the copy's name") << "a-folder" << qint64(0) << "cannot put the copy in place";
    QTest::addRow("the database itself") << "DATABASE" << qint64(0) << "would replace the database itself";
    QTest::addRow("the database's write-ahead log") << "DATABASE-wal" << qint64(0) << "would replace the database itself or its log";
    // A file size limit fails writes the way a full disk does, and an older copy stays as it was.
    QTest::addRow("disk full, older copy kept") << "older-copy.sqlite" << qint64(256 * 1024) << "the copy failed: disk I/O error (File too large)";
    if (::geteuid() != 0) // the super-user writes anywhere
        QTest::addRow("read-only folder") << "read-only/copy.sqlite" << qint64(0) << "Permission denied";
}

void tst_Backup::failures()
{
    QFETCH(QString, out);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(QString, message);

    QTemporaryDir place;
    QVERIFY(place.isValid());
    QFile plain(place.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("not a folder") > 0);
    plain.close();
    QVERIFY(QDir(place.path()).mkdir(QStringLiteral("a-folder")));
    QVERIFY(QDir(place.path()).mkdir(QStringLiteral("read-only")));
    QVERIFY(QFile::setPermissions(place.filePath(QStringLiteral("read-only")), QFile::ReadOwner | QFile::ExeOwner));
    QFile older(place.filePath(QStringLiteral("older-copy.sqlite")));
    QVERIFY(older.open(QIODevice::WriteOnly) && older.write("yesterday's copy") > 0);
    older.close();
    const QStringList before = QDir(place.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const QString target = out.startsWith(u"DATABASE") ? m_service.sqliteFile() + out.mid(8) : place.filePath(out);
    const auto contents = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray targetBefore = contents(target);
    QProcess backup;
    if (fileSizeLimit > 0) {
        backup.setChildProcessModifier([fileSizeLimit] {
            // A write past the limit fails with an error instead of stopping the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    backup.start(kwservice(), {QStringLiteral("backup"), QStringLiteral("--db"), m_service.databaseUrl(), QStringLiteral("--out"), target});
    QVERIFY(backup.waitForFinished(60000));
    const QByteArray err = backup.readAllStandardError();
    QCOMPARE(backup.exitStatus(), QProcess::NormalExit);
    QVERIFY2(backup.exitCode() == 1, err.constData());
    QVERIFY2(err.startsWith("kwservice backup: ") && err.contains(message.toUtf8()), err.constData());
    qInfo("%s", err.trimmed().constData());

    // Nothing new under any name, and what stood there before is untouched.
    QCOMPARE(leftovers(place.path(), before), QStringList());
    QCOMPARE(leftovers(place.filePath(QStringLiteral("read-only")), {}), QStringList());
    QVERIFY(QFileInfo(place.filePath(QStringLiteral("a-folder"))).isDir());
    QVERIFY(older.open(QIODevice::ReadOnly));
    QCOMPARE(older.readAll(), QByteArray("yesterday's copy"));
    if (out.startsWith(u"DATABASE"))
        QVERIFY(contents(target) == targetBefore);
    QFile::setPermissions(place.filePath(QStringLiteral("read-only")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_Backup::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addRow("no --out") << QStringList{"--db", "sqlite:x.sqlite"} << "--out wants";
    QTest::addRow("no --db") << QStringList{"--out", "copy"} << "--db wants sqlite:FILE";
    QTest::addRow("in-memory database") << QStringList{"--db", "sqlite::memory:", "--out", "copy"} << "--db wants sqlite:FILE";
    QTest::addRow("PostgreSQL") << QStringList{"--db", "postgresql://u@h/db", "--out", "copy"} << "pg_dump";
    QTest::addRow("stray argument") << QStringList{"--db", "sqlite:x", "--out", "copy", "extra"} << "unexpected argument extra";
}

void tst_Backup::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess backup;
    backup.setWorkingDirectory(m_dir.path());
    backup.start(kwservice(), QStringList{QStringLiteral("backup")} + arguments);
    QVERIFY(backup.waitForFinished(60000));
    const QByteArray err = backup.readAllStandardError();
    QVERIFY2(backup.exitCode() == 2, err.constData());
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("copy"))));
}

QTEST_GUILESS_MAIN(tst_Backup)
#include "tst_backup.moc"
