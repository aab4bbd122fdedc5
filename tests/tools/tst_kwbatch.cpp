// kwbatch over a small district: a dozen schools, one empty, one with rare characters, one not taking
// part, and a primary school; on the database itself and through a real kwservice.
#include "Backend.h"
#include "DemoData.h"
#include "SchoolQueries.h"
#include "ServiceProcess.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

using kw::service::Backend;

namespace {

// Passed as --now to every run made through kwbatch(), so all runs take the same moment as
// current. overTheService compares two runs' PDFs byte for byte.
const QString kNow = QStringLiteral("2025-06-25T08:00:00");

using kw::test::toolPath;
using Run = kw::test::ToolRun;

Run kwbatch(const QStringList &args)
{
    // Allows up to 300 seconds per run; --now is appended after the caller's arguments.
    return kw::test::runTool(QStringLiteral("kwbatch"), args + QStringList{QStringLiteral("--now"), kNow}, 300000);
}

// kwbatch merge-manifests OUT DIR…
Run mergeManifests(const QStringList &args)
{
    // No --now here; the merge gets 60 seconds.
    return kw::test::runTool(QStringLiteral("kwbatch"), QStringList{QStringLiteral("merge-manifests")} + args, 60000);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives empty bytes, so manifest() of a folder without one is an
    // empty map. resumesAfterKill relies on that while it polls.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // In a helper, QVERIFY returns only from writeFile; the failure is still recorded for the
    // running test.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Entries of DIR/manifest.json by "school/document".
QMap<QString, QJsonObject> manifest(const QString &dir)
{
    // Keys such as "65010701/zkz". QMap::insert keeps the last entry for a key, and QMap iterates
    // in key order.
    QMap<QString, QJsonObject> entries;
    const QJsonObject root = QJsonDocument::fromJson(readFile(dir + QStringLiteral("/manifest.json"))).object();
    for (const auto &v : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        entries.insert(e.value(QStringLiteral("school")).toString() + QLatin1Char('/')
                           + e.value(QStringLiteral("document")).toString(),
                       e);
    }
    return entries;
}

QString sha256(const QString &path)
{
    // Lower-case hex. A missing file hashes as empty bytes and so never matches a real document's
    // hash.
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

QString pdfText(const QString &path)
{
    QProcess p;
    // The "-" output argument makes pdftotext write the text to standard output, which is read
    // after up to 60 seconds of waiting.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The rows of a CSV file as a spreadsheet reads them: a byte-order mark says UTF-8, a quoted field
// may hold commas, doubled quotes and line ends, and rows end with CRLF (RFC 4180).
QList<QStringList> readCsvAsSpreadsheet(const QByteArray &bytes, bool *hadBom)
{
    *hadBom = bytes.startsWith("\xEF\xBB\xBF");
    // The BOM is dropped before decoding so it does not end up in the first header name.
    const QString text = QString::fromUtf8(*hadBom ? bytes.mid(3) : bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes, a doubled quote adds one quote character and skips the second.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"')
                field += u'"', ++i;
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            // A quote starts quoted mode wherever it appears outside quotes; the quote itself is
            // not kept.
            quoted = true;
        } else if (c == u',') {
            row << std::exchange(field, QString());
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            // Only CR followed by LF ends a row.
            row << std::exchange(field, QString());
            rows << std::exchange(row, QStringList());
            ++i;
        } else {
            field += c; // a bare LF or CR inside an unquoted field shows as a broken row below
        }
    }
    // A last row without a trailing CRLF is still returned. Input ending in CRLF adds no empty
    // row, for example "a,b\r\n" gives one row [a, b].
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// The rows of a manifest as a reader compares two runs: without when each document was made.
QMap<QString, QJsonObject> withoutTimes(QMap<QString, QJsonObject> entries)
{
    for (QJsonObject &e : entries) {
        e.remove(QStringLiteral("time"));
        e.remove(QStringLiteral("seconds"));
    }
    return entries;
}

QStringList partFiles(const QString &dir)
{
    QStringList parts;
    // Searches every subfolder. An empty result means no half-written document is left behind.
    QDirIterator it(dir, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        parts << it.next();
    return parts;
}

// The schools taking part: the demo's primary school and the district's eleven.
QStringList participating()
{
    // The padded arg turns k = 1 into 65010701 and k = 11 into 65010711, all in ascending order
    // after 65010101. 65010712 is left out; emptyAndSkippedAreNoFailure uses it as the school not
    // taking part.
    QStringList codes{QStringLiteral("65010101")};
    for (int k = 1; k <= 11; ++k)
        codes << QStringLiteral("650107%1").arg(k, 2, 10, QChar(u'0'));
    return codes;
}

} // namespace

// All tests read one SQLite district built by initTestCase. Each test writes into its own folder
// under m_dir, and tests that alter data first copy the database.
class tst_Kwbatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void districtRun();
    void resumesAfterKill_data();
    void resumesAfterKill();
    void verifyCatchesWrongBinding();
    void failuresAreNamedAndTheRunGoesOn_data();
    void failuresAreNamedAndTheRunGoesOn();
    void emptyAndSkippedAreNoFailure();
    void manifestReadsAsASpreadsheet();
    void shardsCoverEachSchoolOnce();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void overTheService();
    void silentServiceTimesOut();

private:
    // The database argument for kwbatch, written as sqlite: followed by the file path.
    QStringList dbArgs(const QString &db) const { return {QStringLiteral("--db"), QStringLiteral("sqlite:") + db}; }
    // Gives a path only and creates nothing. Tests that need the folder beforehand call mkpath.
    QString newDir(const QString &name) const { return m_dir.filePath(name); }
    // The pupils of a school's day-25 list in ticket order, read straight from the database.
    QStringList pupils(const QString &code, bool middle) const;

    // Holds the database, the output folders and the token files; QTemporaryDir deletes it when
    // the test object goes.
    QTemporaryDir m_dir;
    QString m_db;
};

void tst_Kwbatch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(), "poppler-utils is needed");
    m_db = m_dir.filePath(QStringLiteral("district.sqlite"));
    // install loads the demo data and addDistrict adds the district's schools and pupils on top of
    // it.
    auto backend = Backend::open(QStringLiteral("sqlite:") + m_db, 1);
    kw::service::DemoData::install(*backend);
    kw::service::DemoData::addDistrict(*backend);
    // The district on its own (with the demo's primary school): the demo's large middle schools would
    // only slow the runs down.
    backend->runScript(QStringLiteral("DELETE FROM qxzxxxxx WHERE region_code <> '650107';"
                                      "DELETE FROM zxxsxx WHERE GROUPID NOT LIKE '650107%';"));
}

QStringList tst_Kwbatch::pupils(const QString &code, bool middle) const
{
    // Opens its own backend on the shared database for each call and reads up to 100000 rows,
    // using the tables tablesFor picks for a middle or primary school.
    auto backend = Backend::open(QStringLiteral("sqlite:") + m_db, 1);
    const auto tables = kw::queries::tablesFor(middle);
    const kw::rpc::RecordSet rs = backend->select(
        kw::queries::studentQuery(kw::queries::StudentList::Day25ByTicket, tables.students, code,
                                  QString::fromLatin1(kw::queries::kProjectId)),
        100000);
    QStringList names;
    const int nameColumn = 4; // groupid, STUID, EXAMROOMSEATNUM, STDENT_NO, NAME …
    for (qsizetype r = 0; r < rs.rowCount(); ++r)
        names << rs.value(r, nameColumn).asText();
    return names;
}

void tst_Kwbatch::districtRun()
{
    const QString out = newDir(QStringLiteral("district"));
    // Both documents for every school, with two workers and --verify.
    const Run r = kwbatch(dbArgs(m_db) + QStringList{QStringLiteral("--documents"), QStringLiteral("zkz,xsmc"),
                                                     QStringLiteral("--out"), out, QStringLiteral("--jobs"),
                                                     QStringLiteral("2"), QStringLiteral("--verify")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));

    const QMap<QString, QJsonObject> entries = manifest(out);
    QStringList expectedKeys;
    for (const QString &code : participating())
        for (const char *doc : {"xsmc", "zkz"})
            expectedKeys << code + QLatin1Char('/') + QLatin1String(doc);
    // Sorted so it can be compared with the QMap's key order. The empty school's entries are
    // expected too.
    expectedKeys.sort();
    QCOMPARE(entries.keys(), expectedKeys);
    QVERIFY(partFiles(out).isEmpty());
    // Splits on LF only, so each line keeps its CR. The count still comes to the header plus one
    // line per entry.
    const QStringList csv = QString::fromUtf8(readFile(out + QStringLiteral("/manifest.csv"))).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), 1 + expectedKeys.size());

    for (const QString &code : participating()) {
        // Only the primary school 65010101 uses the non-middle tables.
        const QStringList names = pupils(code, code != QLatin1String("65010101"));
        for (const char *doc : {"zkz", "xsmc"}) {
            const QJsonObject e = entries.value(code + QLatin1Char('/') + QLatin1String(doc));
            const QString file = out + QLatin1Char('/') + e.value(QStringLiteral("file")).toString();
            // The empty-school case: the loop checks that nothing was made for it.
            if (names.isEmpty()) {
                // No pupils, nothing to hand out: no PDF, and no failure.
                QCOMPARE(e.value(QStringLiteral("status")).toString(), QStringLiteral("empty"));
                QVERIFY(!QFile::exists(file));
                continue;
            }
            QCOMPARE(e.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
            QCOMPARE(e.value(QStringLiteral("verification")).toString(), QStringLiteral("passed"));
            QCOMPARE(e.value(QStringLiteral("students")).toInt(), int(names.size()));
            QCOMPARE(e.value(QStringLiteral("sha256")).toString(), sha256(file));
            // The entry's file is the document folder plus the school code as the file name, for
            // example zkz/65010701.pdf.
            QCOMPARE(QFileInfo(file).fileName(), code + QStringLiteral(".pdf"));
            // Every pupil's name in the PDF's text, in ticket order.
            const QString text = pdfText(file);
            qsizetype at = 0;
            for (const QString &name : names) {
                // Each search starts after the previous match, so a name that is missing or comes
                // earlier than the one before fails.
                const qsizetype found = text.indexOf(name, at);
                QVERIFY2(found >= 0, qPrintable(QStringLiteral("%1 %2: %3 missing or out of order").arg(code, QLatin1String(doc), name)));
                at = found + name.size();
            }
        }
    }
    // 65010710 is the school without pupils. 65010711 has a pupil whose name has characters
    // outside the Basic Multilingual Plane, which the order check above found in its PDF text.
    QCOMPARE(entries.value(QStringLiteral("65010710/zkz")).value(QStringLiteral("students")).toInt(), 0);
    QVERIFY(pupils(QStringLiteral("65010710"), true).isEmpty());
    QVERIFY(pupils(QStringLiteral("65010711"), true).contains(QStringLiteral("𠮷䶮")));
}

void tst_Kwbatch::resumesAfterKill_data()
{
    QTest::addColumn<int>("signal");
    // A SIGKILL ends the process with a crash exit and no exit code, which the test maps to -1.
    // After SIGTERM the run is expected to exit normally with code 130.
    QTest::addColumn<int>("exitCode"); // -1: killed outright
    QTest::addColumn<QString>("jobs");
    QTest::newRow("killed") << int(SIGKILL) << -1 << "1";
    QTest::newRow("stopped, one process") << int(SIGTERM) << 130 << "1";
    QTest::newRow("stopped, workers") << int(SIGTERM) << 130 << "2";
}

void tst_Kwbatch::resumesAfterKill()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, jobs);
    // One folder per data row, for example resume-15-2.
    const QString out = newDir(QStringLiteral("resume-%1-%2").arg(signal).arg(jobs));
    const QStringList args = dbArgs(m_db) + QStringList{QStringLiteral("--documents"), QStringLiteral("zkz,xsmc"),
                                                        QStringLiteral("--out"), out, QStringLiteral("--jobs"),
                                                        jobs, QStringLiteral("--now"), kNow,
                                                        QStringLiteral("--verify")};
    // Killed as soon as the manifest names a finished document (it is written at most once a second,
    // so a few more PDFs may be finished without being in it yet).
    QProcess p;
    // Started directly rather than through runTool so the test can signal it while it runs.
    p.start(toolPath(QStringLiteral("kwbatch")), args);
    QVERIFY(p.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Polls every 10 ms for the first manifest entry, for at most 120 seconds, and stops early if
    // the run ends on its own.
    while (manifest(out).isEmpty() && clock.elapsed() < 120000 && p.state() == QProcess::Running)
        QThread::msleep(10);
    QVERIFY2(p.state() == QProcess::Running, "the run ended before it could be interrupted");
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, exitCode);
    // After SIGTERM no .part file may remain; a killed process gets no chance to tidy up.
    QVERIFY(partFiles(out).isEmpty() || signal == SIGKILL);

    const QMap<QString, QJsonObject> before = manifest(out);
    QVERIFY(!before.isEmpty());
    // With twelve schools and two documents the full manifest has 24 entries, so a smaller count
    // shows the run was interrupted partway.
    QVERIFY(before.size() < participating().size() * 2);
    // Every PDF under its final name is whole: the ones in the manifest match it. The empty school's
    // documents have none, and are looked at again by the next run (it may have pupils by then).
    QMap<QString, QDateTime> finishedAt;
    for (const QJsonObject &e : before) {
        if (e.value(QStringLiteral("status")).toString() == QLatin1String("empty"))
            continue;
        const QString file = out + QLatin1Char('/') + e.value(QStringLiteral("file")).toString();
        QCOMPARE(sha256(file), e.value(QStringLiteral("sha256")).toString());
        finishedAt.insert(file, QFileInfo(file).lastModified());
    }
    // Gives a file the next run might rewrite the chance of a later modification time than the one
    // recorded.
    QThread::msleep(20);

    Run r = kwbatch(args);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    // The resumed run must report every finished document as kept, and the checks below show their
    // times did not change.
    QVERIFY2(r.out.contains(QStringLiteral("%1 documents kept").arg(finishedAt.size())), qPrintable(r.out));
    for (auto it = finishedAt.cbegin(); it != finishedAt.cend(); ++it)
        QCOMPARE(QFileInfo(it.key()).lastModified(), it.value());
    QCOMPARE(manifest(out).size(), participating().size() * 2);
    QVERIFY(partFiles(out).isEmpty());

    // A PDF changed or removed since is made again; the rest are kept.
    const QString changed = out + QStringLiteral("/zkz/65010701.pdf");
    const QString removed = out + QStringLiteral("/xsmc/65010702.pdf");
    // A file whose hash no longer matches its manifest entry.
    writeFile(changed, "not the document");
    QVERIFY(QFile::remove(removed));
    r = kwbatch(args);
    QCOMPARE(r.exitCode, 0);
    const int emptyDocuments = 2; // the school without pupils
    // Trace: 24 entries minus the changed and the removed document minus the empty school's 2
    // gives 20 kept.
    QVERIFY2(r.out.contains(QStringLiteral("%1 documents kept").arg(participating().size() * 2 - 2 - emptyDocuments)),
             qPrintable(r.out));
    const QMap<QString, QJsonObject> after = manifest(out);
    // The rebuilt files match the hashes in the new manifest.
    QCOMPARE(sha256(changed), after.value(QStringLiteral("65010701/zkz")).value(QStringLiteral("sha256")).toString());
    QCOMPARE(sha256(removed), after.value(QStringLiteral("65010702/xsmc")).value(QStringLiteral("sha256")).toString());
}

void tst_Kwbatch::verifyCatchesWrongBinding()
{
    // The ticket's barcode, an EAN-13, bound to the two-digit seat number instead of the ticket number:
    // the engine draws it without complaint (as a bare two-digit add-on), but the door's scanner
    // reads nothing there.
    const QString templates = newDir(QStringLiteral("wrongfield"));
    QVERIFY(QDir().mkpath(templates));
    QByteArray xml = readFile(toolPath(QStringLiteral("zkz.fr3")));
    const QByteArray bound = "type=\"code128\" size=\"8\">[zkz.\"kh\"]</barcode>";
    // Guards the replace below: if the shipped template's barcode text changed, replace would do
    // nothing and the test would not check what it should.
    QVERIFY(xml.contains(bound));
    xml.replace(bound, "type=\"ean13\" size=\"8\">[zkz.\"EXAMROOMSEATNUM\"]</barcode>");
    writeFile(templates + QStringLiteral("/zkz.fr3"), xml);

    const QString out = newDir(QStringLiteral("wrongfield-out"));
    // One school with pupils and the empty school, zkz only, with one worker.
    const Run r = kwbatch(dbArgs(m_db) + QStringList{QStringLiteral("--documents"), QStringLiteral("zkz"),
                                                     QStringLiteral("--schools"), QStringLiteral("65010701,65010710"),
                                                     QStringLiteral("--out"), out, QStringLiteral("--templates"),
                                                     templates, QStringLiteral("--verify"), QStringLiteral("--jobs"),
                                                     QStringLiteral("1")});
    // A failed verification makes the run exit with 1. The message shows stdout, stderr and the
    // CSV manifest.
    QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err + QString::fromUtf8(readFile(out + QStringLiteral("/manifest.csv")))));
    const QJsonObject e = manifest(out).value(QStringLiteral("65010701/zkz"));
    QCOMPARE(e.value(QStringLiteral("verification")).toString(), QStringLiteral("failed"));
    QCOMPARE(e.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QVERIFY2(e.value(QStringLiteral("message")).toString().contains(
                 QStringLiteral("page 1: code \"01\" does not scan")),
             qPrintable(e.value(QStringLiteral("message")).toString()));
    // Failures also go to stderr, in the form "CODE DOC: FAILED: reason".
    QVERIFY(r.err.contains(QStringLiteral("65010701 zkz: FAILED: page 1")));
    // The empty school has no code to misread.
    QCOMPARE(manifest(out).value(QStringLiteral("65010710/zkz")).value(QStringLiteral("status")).toString(), QStringLiteral("empty"));
}

void tst_Kwbatch::failuresAreNamedAndTheRunGoesOn_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("school");      // the school that fails (the damaged template fails every school)
    QTest::addColumn<QString>("message");     // part of its manifest message

    QTest::newRow("query fails") << "query" << "65010703" << "query failed";
    QTest::newRow("disk refuses the PDF") << "disk" << "65010702" << "cannot write";
    // "*" is not compared for this row: with the damaged template, zkz fails at every school.
    QTest::newRow("damaged template") << "template" << "*" << "template";
}

void tst_Kwbatch::failuresAreNamedAndTheRunGoesOn()
{
    QFETCH(QString, fault);
    QFETCH(QString, school);
    QFETCH(QString, message);

    const QString out = newDir(QStringLiteral("fault-") + fault);
    QString db = m_db;
    // Unless the fault replaces them, templates come from the test executable's own folder.
    QString templates = QCoreApplication::applicationDirPath();
    QStringList schools{QStringLiteral("65010701"), QStringLiteral("65010702"), QStringLiteral("65010703")};
    if (fault == QLatin1String("query")) {
        // A pupil row whose number is no number: loading that school's list fails, and only that one's.
        db = m_dir.filePath(QStringLiteral("broken.sqlite"));
        QFile::remove(db);
        QVERIFY(QFile::copy(m_db, db));
        auto backend = Backend::open(QStringLiteral("sqlite:") + db, 1);
        // Only 65010703's pupils get the bad orderby value, so only that school's lists fail to
        // load.
        backend->runScript(QStringLiteral("UPDATE zxxsxx SET orderby='x9' WHERE GROUPID='65010703'"));
    } else if (fault == QLatin1String("disk")) {
        // A folder where the PDF's .part file would go makes writing that one document fail. The
        // folder stays behind, which is why the .part check below exempts this fault.
        QVERIFY(QDir().mkpath(out + QStringLiteral("/zkz/65010702.pdf.part")));
    } else if (fault == QLatin1String("template")) {
        templates = newDir(QStringLiteral("damaged"));
        QVERIFY(QDir().mkpath(templates));
        // A truncated template for zkz; xsmc gets the intact one, so its documents still succeed.
        writeFile(templates + QStringLiteral("/zkz.fr3"), "<report><page name=");
        QVERIFY(QFile::copy(toolPath(QStringLiteral("xsmc.fr3")), templates + QStringLiteral("/xsmc.fr3")));
    }

    const Run r = kwbatch(dbArgs(db) + QStringList{QStringLiteral("--documents"), QStringLiteral("zkz,xsmc"),
                                                   QStringLiteral("--schools"), schools.join(u','),
                                                   QStringLiteral("--out"), out, QStringLiteral("--templates"), templates,
                                                   QStringLiteral("--jobs"), QStringLiteral("2")});
    // Any failed document makes the exit code 1, yet the run goes on: every school and document
    // still gets an entry, 3 × 2.
    QCOMPARE(r.exitCode, 1);
    const QMap<QString, QJsonObject> entries = manifest(out);
    QCOMPARE(entries.size(), schools.size() * 2);
    QVERIFY(partFiles(out).isEmpty() || fault == QLatin1String("disk"));
    for (const QString &code : schools) {
        for (const char *doc : {"zkz", "xsmc"}) {
            const QJsonObject e = entries.value(code + QLatin1Char('/') + QLatin1String(doc));
            const QString file = out + QLatin1Char('/') + e.value(QStringLiteral("file")).toString();
            // Trace: disk fails only 65010702/zkz, template fails zkz at all three schools, and
            // query fails both documents of 65010703.
            const bool expectFail = fault == QLatin1String("disk")     ? code == school && QLatin1String(doc) == QLatin1String("zkz")
                : fault == QLatin1String("template")                      ? QLatin1String(doc) == QLatin1String("zkz")
                                                                          : code == school;
            if (expectFail) {
                QCOMPARE(e.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
                QVERIFY2(e.value(QStringLiteral("message")).toString().contains(message),
                         qPrintable(e.value(QStringLiteral("message")).toString()));
                QVERIFY2(r.err.contains(code + QLatin1Char(' ') + QLatin1String(doc) + QStringLiteral(": FAILED")), qPrintable(r.err));
                // A failed document leaves no file under its final name.
                QVERIFY(!QFile::exists(file));
            } else {
                QCOMPARE(e.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
                QCOMPARE(sha256(file), e.value(QStringLiteral("sha256")).toString());
            }
        }
    }
}

void tst_Kwbatch::emptyAndSkippedAreNoFailure()
{
    // An ordinary district: a school with pupils, one without, and one not taking part.
    const QString out = newDir(QStringLiteral("ordinary"));
    // A ticket made when the empty school still had pupils must not be handed out now.
    QVERIFY(QDir().mkpath(out + QStringLiteral("/zkz")));
    // Later the test checks that no file is at the empty entry's path, so the run must remove this
    // stale one.
    writeFile(out + QStringLiteral("/zkz/65010710.pdf"), "%PDF- a former run's tickets");
    const Run r = kwbatch(dbArgs(m_db) + QStringList{QStringLiteral("--documents"), QStringLiteral("zkz,xsmc"),
                                                     QStringLiteral("--schools"), QStringLiteral("65010701,65010710,65010712"),
                                                     QStringLiteral("--out"), out, QStringLiteral("--jobs"), QStringLiteral("1")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    QVERIFY2(!r.err.contains(QStringLiteral("FAILED")), qPrintable(r.err));
    const QMap<QString, QJsonObject> entries = manifest(out);
    // Three schools, two documents each.
    QCOMPARE(entries.size(), 6);
    for (const char *doc : {"zkz", "xsmc"}) {
        const QString d = QLatin1String(doc);
        const QJsonObject ok = entries.value(QStringLiteral("65010701/") + d);
        const QJsonObject empty = entries.value(QStringLiteral("65010710/") + d);
        const QJsonObject skipped = entries.value(QStringLiteral("65010712/") + d);
        QCOMPARE(ok.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        QCOMPARE(ok.value(QStringLiteral("name")).toString(), QStringLiteral("达坂城区第1中学"));
        QCOMPARE(empty.value(QStringLiteral("status")).toString(), QStringLiteral("empty"));
        // An empty document has 0 pages as well as no file.
        QCOMPARE(empty.value(QStringLiteral("pages")).toInt(), 0);
        QCOMPARE(skipped.value(QStringLiteral("status")).toString(), QStringLiteral("skipped"));
        QVERIFY(skipped.value(QStringLiteral("message")).toString().contains(QStringLiteral("not taking part")));
        QVERIFY(QFile::exists(out + QLatin1Char('/') + ok.value(QStringLiteral("file")).toString()));
        QVERIFY(!QFile::exists(out + QLatin1Char('/') + empty.value(QStringLiteral("file")).toString()));
        QVERIFY(!QFile::exists(out + QLatin1Char('/') + skipped.value(QStringLiteral("file")).toString()));
        QVERIFY2(r.out.contains(QStringLiteral("65010710 %1: empty").arg(d)), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("65010712 %1: skipped").arg(d)), qPrintable(r.out));
    }
    // Trace: only 65010701 makes its 2 documents; 65010710 gives 2 empty entries and 65010712
    // gives 2 skipped.
    QVERIFY2(r.out.contains(QStringLiteral("2 documents made, 2 empty, 2 skipped, 0 failed")), qPrintable(r.out));
}

void tst_Kwbatch::manifestReadsAsASpreadsheet()
{
    // A school whose name holds a comma and quotes, and a message with a comma (the damaged template's).
    const QString db = m_dir.filePath(QStringLiteral("names.sqlite"));
    // Removed first because QFile::copy will not overwrite an existing file.
    QFile::remove(db);
    QVERIFY(QFile::copy(m_db, db));
    // The name holds double quotes but no single quote, so it fits inside the SQL single-quoted
    // literal built below.
    const QString name = QStringLiteral("达坂城区第一中学, \"东校区\"");
    Backend::open(QStringLiteral("sqlite:") + db, 1)
        ->runScript(QStringLiteral("UPDATE qxzxxxxx SET school_name='%1' WHERE school_code='65010701'").arg(name));
    const QString templates = newDir(QStringLiteral("csv-templates"));
    QVERIFY(QDir().mkpath(templates));
    QVERIFY(QFile::copy(toolPath(QStringLiteral("zkz.fr3")), templates + QStringLiteral("/zkz.fr3")));
    // A truncated xsmc template gives failed entries whose messages contain a comma, so the CSV
    // has to quote them.
    writeFile(templates + QStringLiteral("/xsmc.fr3"), "<report><page name=");

    const QString out = newDir(QStringLiteral("csv"));
    const Run r = kwbatch(dbArgs(db) + QStringList{QStringLiteral("--documents"), QStringLiteral("zkz,xsmc"),
                                                   QStringLiteral("--schools"), QStringLiteral("65010701,65010712"),
                                                   QStringLiteral("--out"), out, QStringLiteral("--templates"), templates,
                                                   QStringLiteral("--jobs"), QStringLiteral("1")});
    QCOMPARE(r.exitCode, 1); // the damaged template

    bool bom = false;
    const QByteArray bytes = readFile(out + QStringLiteral("/manifest.csv"));
    const QList<QStringList> rows = readCsvAsSpreadsheet(bytes, &bom);
    QVERIFY(bom);
    QVERIFY(bytes.endsWith("\r\n"));
    // The header plus two schools × two documents.
    QCOMPARE(rows.size(), 5);
    const QStringList header = rows.first();
    QCOMPARE(header, QStringList({"school", "name", "document", "file", "students", "pages", "sha256", "verification",
                                  "status", "time", "seconds", "message"}));
    const QMap<QString, QJsonObject> entries = manifest(out);
    QCOMPARE(entries.value(QStringLiteral("65010701/zkz")).value(QStringLiteral("name")).toString(), name);
    for (const QStringList &row : rows.mid(1)) {
        // Each row has all 12 columns, so the commas and quotes inside the name and the message
        // were quoted rather than splitting fields.
        QCOMPARE(row.size(), header.size());
        const QJsonObject e = entries.value(row.at(0) + QLatin1Char('/') + row.at(2));
        QVERIFY2(!e.isEmpty(), qPrintable(row.join(u'|')));
        for (const char *column : {"school", "name", "document", "file", "sha256", "status", "message"})
            QCOMPARE(row.at(header.indexOf(QLatin1String(column))), e.value(QLatin1String(column)).toString());
        QCOMPARE(row.at(header.indexOf(QStringLiteral("students"))).toInt(), e.value(QStringLiteral("students")).toInt());
    }
    // The name comes back whole, commas and quotes included.
    QCOMPARE(rows.at(2).at(1), name); // 65010701/zkz, after 65010701/xsmc
}

void tst_Kwbatch::shardsCoverEachSchoolOnce()
{
    // One document and one worker keep the runs short and in a fixed order.
    const QStringList common = dbArgs(m_db) + QStringList{QStringLiteral("--documents"), QStringLiteral("xsmc"),
                                                          QStringLiteral("--jobs"), QStringLiteral("1")};
    const QString whole = newDir(QStringLiteral("whole"));
    Run r = kwbatch(common + QStringList{QStringLiteral("--out"), whole});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));

    const QString run = newDir(QStringLiteral("sharded"));
    QStringList slices;
    QMap<QString, QString> sliceOf; // school → slice folder
    for (int i = 1; i <= 3; ++i) {
        const QString dir = run + QStringLiteral("/shard-%1").arg(i);
        // Slices are written inside the run folder, so after the merge their files are named as
        // shard-1/... and so on.
        r = kwbatch(common + QStringList{QStringLiteral("--out"), dir, QStringLiteral("--shard"), QStringLiteral("%1/3").arg(i)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        for (const QJsonObject &e : manifest(dir)) {
            const QString school = e.value(QStringLiteral("school")).toString();
            // A school listed by two slices fails the test at once.
            QVERIFY2(!sliceOf.contains(school), qPrintable(school + QStringLiteral(" in two slices")));
            sliceOf.insert(school, dir);
        }
        slices << dir;
    }
    QStringList schools = sliceOf.keys();
    // QMap keys come sorted, and participating() is already in ascending order, so the two lists
    // compare directly.
    QCOMPARE(schools, participating());
    // The set of slice folders that hold schools has more than one member, so the cut really
    // spread the schools.
    QVERIFY2(QSet<QString>(sliceOf.cbegin(), sliceOf.cend()).size() > 1, "every school fell into one slice");

    // Merged, the slices' manifest is the single run's, each file named from the merged folder.
    r = mergeManifests(QStringList{run} + slices);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    QMap<QString, QJsonObject> merged = withoutTimes(manifest(run));
    QMap<QString, QJsonObject> single = withoutTimes(manifest(whole));
    for (auto it = merged.begin(); it != merged.end(); ++it) {
        const QString file = it->value(QStringLiteral("file")).toString();
        QVERIFY2(file.startsWith(QStringLiteral("shard-")), qPrintable(file));
        if (it->value(QStringLiteral("status")).toString() == QLatin1String("ok"))
            QCOMPARE(sha256(run + QLatin1Char('/') + file), it->value(QStringLiteral("sha256")).toString());
        // File paths differ between the merged and the single run, so they are dropped from both
        // sides before the comparison.
        it->remove(QStringLiteral("file"));
        single[it.key()].remove(QStringLiteral("file"));
    }
    QCOMPARE(merged, single);
    bool bom = false;
    // The merged CSV must also parse as the header plus one row per entry.
    QCOMPARE(readCsvAsSpreadsheet(readFile(run + QStringLiteral("/manifest.csv")), &bom).size(), 1 + int(single.size()));

    // A slice left out is named; a slice given twice, or slices of another cut, are refused.
    const QString partial = newDir(QStringLiteral("partial"));
    // Leaving out slice 2 of 3 is reported with exit code 1.
    r = mergeManifests({partial, slices.at(0), slices.at(2)});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("slices missing: 2/3")), qPrintable(r.err));
    // The same slice given twice is refused with exit code 2.
    r = mergeManifests({newDir(QStringLiteral("twice")), slices.at(0), slices.at(0)});
    QCOMPARE(r.exitCode, 2);
    // A slice combined with the whole run shares schools with it; the merge is refused and writes
    // no manifest.
    r = mergeManifests({newDir(QStringLiteral("overlap")), slices.at(0), whole});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("is in both")), qPrintable(r.err));
    QVERIFY(!QFile::exists(newDir(QStringLiteral("overlap")) + QStringLiteral("/manifest.json")));
}

void tst_Kwbatch::badArgumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // The message for a --shard value that does not parse as I/N, or has N below 1.
    const QString range = QStringLiteral("1 ≤ I ≤ N");
    QTest::newRow("shard 0") << QStringList{"--shard", "0/3"} << QStringLiteral("I must be 1 to 3");
    QTest::newRow("shard beyond N") << QStringList{"--shard", "4/3"} << QStringLiteral("I must be 1 to 3");
    QTest::newRow("no N") << QStringList{"--shard", "2"} << range;
    QTest::newRow("N zero") << QStringList{"--shard", "1/0"} << range;
    QTest::newRow("negative") << QStringList{"--shard", "-1/2"} << range;
    QTest::newRow("words") << QStringList{"--shard", "one/two"} << range;
    QTest::newRow("call timeout zero") << QStringList{"--call-timeout", "0"} << QStringLiteral("--call-timeout");
    QTest::newRow("call timeout word") << QStringList{"--call-timeout", "soon"} << QStringLiteral("--call-timeout");
    QTest::newRow("merge without folders") << QStringList{"merge-manifests", "out"} << QStringLiteral("merge-manifests");
}

void tst_Kwbatch::badArgumentsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString out = newDir(QStringLiteral("refused"));
    // merge-manifests with only an output folder and no slices.
    const Run r = args.first() == QLatin1String("merge-manifests")
        ? mergeManifests({m_dir.filePath(args.at(1))})
        : kwbatch(dbArgs(m_db) + QStringList{QStringLiteral("--documents"), QStringLiteral("zkz"), QStringLiteral("--out"), out} + args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A refused run writes no manifest.
    QVERIFY(!QFile::exists(out + QStringLiteral("/manifest.json")));
}

void tst_Kwbatch::overTheService()
{
    const QString tokenFile = m_dir.filePath(QStringLiteral("admin.token"));
    // The token ends with a newline, and the permissions are set to owner only.
    writeFile(tokenFile, "district-office-token-0123456789\n");
    QVERIFY(QFile::setPermissions(tokenFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner)); // as kwservice demands
    // A separate service started with an admin token file, unlike the open-policy service of the
    // table tests.
    kw::test::ServiceProcess service({QStringLiteral("--admin-token-file"), tokenFile});
    QString error;
    QVERIFY2(service.start(kw::test::ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    {
        // Trims the service's own SQLite file the same way initTestCase trims the test database.
        auto backend = Backend::open(QStringLiteral("sqlite:") + service.sqliteFile(), 1);
        kw::service::DemoData::addDistrict(*backend);
        backend->runScript(QStringLiteral("DELETE FROM qxzxxxxx WHERE region_code <> '650107';"
                                          "DELETE FROM zxxsxx WHERE GROUPID NOT LIKE '650107%';"));
    }
    const QString url = service.baseUrl().toString();
    const QStringList some{QStringLiteral("--documents"), QStringLiteral("zkz"), QStringLiteral("--schools"),
                           QStringLiteral("65010701,65010711")};

    // The same bytes as straight from the database: the same queries, the same data.
    const QString viaService = newDir(QStringLiteral("service"));
    Run r = kwbatch(QStringList{QStringLiteral("--server"), url, QStringLiteral("--admin-token-file"), tokenFile} + some
                    + QStringList{QStringLiteral("--out"), viaService});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    const QString viaDb = newDir(QStringLiteral("service-db"));
    r = kwbatch(dbArgs(m_db) + some + QStringList{QStringLiteral("--out"), viaDb});
    QCOMPARE(r.exitCode, 0);
    // The PDFs made through the service and the ones made straight from the database are byte for
    // byte the same.
    for (const char *code : {"65010701", "65010711"})
        QCOMPARE(sha256(viaService + QStringLiteral("/zkz/%1.pdf").arg(QLatin1String(code))),
                 sha256(viaDb + QStringLiteral("/zkz/%1.pdf").arg(QLatin1String(code))));

    // A wrong token, and a service that does not answer: each school named, nothing made.
    const QString wrongToken = m_dir.filePath(QStringLiteral("wrong.token"));
    writeFile(wrongToken, "not-the-office-token-0123456789");
    struct Bad
    {
        const char *name;
        QString url, token;
    };
    // A wrong token to the real service, and a local URL on port 1.
    for (const Bad &bad : {Bad{"wrong token", url, wrongToken}, Bad{"unreachable", QStringLiteral("http://127.0.0.1:1"), tokenFile}}) {
        const QString out = newDir(QStringLiteral("bad-") + QString::fromLatin1(bad.name).replace(u' ', u'-'));
        r = kwbatch(QStringList{QStringLiteral("--server"), bad.url, QStringLiteral("--admin-token-file"), bad.token} + some
                    + QStringList{QStringLiteral("--out"), out});
        QVERIFY2(r.exitCode == 1, bad.name);
        // With --schools given, each listed school still gets a failed entry naming the cause:
        // exit 1, two entries and no PDF.
        QVERIFY2(r.err.contains(QStringLiteral("65010701 zkz: FAILED: cannot list the schools")), qPrintable(r.err));
        QVERIFY(r.err.contains(QStringLiteral("65010711 zkz: FAILED")));
        QCOMPARE(manifest(out).size(), 2);
        QVERIFY(!QFile::exists(out + QStringLiteral("/zkz/65010701.pdf")));
        // Without a list of schools there is nothing to name: the run stops at once.
        r = kwbatch(QStringList{QStringLiteral("--server"), bad.url, QStringLiteral("--admin-token-file"), bad.token,
                                QStringLiteral("--documents"), QStringLiteral("zkz"), QStringLiteral("--out"), out});
        // Without --schools there is no school to list, so the run is refused with exit code 2.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("cannot list the schools")), qPrintable(r.err));
    }
    service.stop();
}

void tst_Kwbatch::silentServiceTimesOut()
{
    // A service that accepts the connection and never answers (the kernel accepts it; nobody reads).
    QTcpServer silent;
    // Listens on a port the system picks. Nothing ever reads from the connections it receives.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    const QString tokenFile = m_dir.filePath(QStringLiteral("silent.token"));
    writeFile(tokenFile, "district-office-token-0123456789\n");
    // A call limit of 1, which the messages report as "no answer within 1 s".
    const QStringList server{QStringLiteral("--server"), url, QStringLiteral("--admin-token-file"), tokenFile,
                             QStringLiteral("--call-timeout"), QStringLiteral("1"), QStringLiteral("--documents"),
                             QStringLiteral("zkz")};
    QElapsedTimer clock;
    clock.start();
    const QString out = newDir(QStringLiteral("silent"));
    Run r = kwbatch(server + QStringList{QStringLiteral("--schools"), QStringLiteral("65010701"), QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("65010701 zkz: FAILED: cannot list the schools")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("timed out")) && r.err.contains(QStringLiteral("no answer within 1 s")),
             qPrintable(r.err));
    QVERIFY2(manifest(out).value(QStringLiteral("65010701/zkz")).value(QStringLiteral("message")).toString().contains(
                 QStringLiteral("no answer within 1 s")),
             qPrintable(readFile(out + QStringLiteral("/manifest.csv"))));
    // Without --schools the failed school list stops the run with exit code 2, and the message
    // still names the timeout.
    r = kwbatch(server + QStringList{QStringLiteral("--out"), out});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("cannot list the schools")) && r.err.contains(QStringLiteral("no answer within 1 s")),
             qPrintable(r.err));
    // Both runs finishing within 60 seconds shows the 1-second limit cut each call off.
    QVERIFY2(clock.elapsed() < 60000, "the limit did not cut the calls off");
}

QTEST_GUILESS_MAIN(tst_Kwbatch)
#include "tst_kwbatch.moc"
