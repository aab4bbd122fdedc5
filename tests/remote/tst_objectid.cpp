/*
 * Checks the object-id generator through its static helpers and GenId: how the machine part is
 * read from a GUID or folded from a computer name, how composeId lays four parts into 24
 * lower-case hex digits, and how the counter behaves across calls, wraps and threads. The counter
 * is process-wide state: counterWraps moves it with setCounter, so later ids in the same run
 * continue from there.
 */
#include "BSONObjectIdGenerator.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <thread>

class tst_ObjectId : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void machinePartFromGuid_data();
    void machinePartFromGuid();
    void foldComputerName_data();
    void foldComputerName();
    void layout();
    void consecutiveIdsDifferInCounterOnly();
    void counterWraps();
    void threadsGetDistinctIds();
};

void tst_ObjectId::machinePartFromGuid_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<uint>("part");
    // Only the first six characters are read, and each must itself be a hex digit, so a leading
    // sign or a "0x" prefix makes the GUID unusable; fewer than six characters fails too.
    QTest::addRow("first six hex digits") << "3f2a9c11-8d5e-4c3b-9a41-1234567890ab" << true << 0x3f2a9cu;
    QTest::addRow("upper case") << "ABCDEF0123" << true << 0xabcdefu;
    QTest::addRow("machine-id form") << "0a1b2c3d4e5f" << true << 0x0a1b2cu;
    QTest::addRow("not hex") << "zz2a9c11" << false << 0u;
    QTest::addRow("sign in the prefix") << "+12345ab" << false << 0u;
    QTest::addRow("hex prefix is not hex") << "0x1234ab" << false << 0u;
    QTest::addRow("too short") << "3f2a9" << false << 0u;
    QTest::addRow("empty") << "" << false << 0u;
}

void tst_ObjectId::machinePartFromGuid()
{
    QFETCH(QString, guid);
    QFETCH(bool, usable);
    QFETCH(uint, part);
    quint32 got = 0;
    QCOMPARE(TBSONObjectIdGenerator::machinePartFromGuid(guid, &got), usable);
    if (usable)
        QCOMPARE(got, part);
}

void tst_ObjectId::foldComputerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("part");
    QTest::addRow("hyphen skipped") << "PC-1" << 0xf77681u;
    QTest::addRow("letters ignore case") << "pc-1" << 0xf77681u;
    // 0x10101 is what the fold gives when no character is used, so a name of only hyphens, dots,
    // underscores and spaces folds the same as an empty one.
    QTest::addRow("empty name keeps the seed") << "" << 0x10101u;
    QTest::addRow("only skipped characters") << "-._ " << 0x10101u;
}

void tst_ObjectId::foldComputerName()
{
    QFETCH(QString, name);
    QFETCH(uint, part);
    QCOMPARE(TBSONObjectIdGenerator::foldComputerName(name), part);
}

void tst_ObjectId::layout()
{
    QCOMPARE(TBSONObjectIdGenerator::composeId(0x650e581b, 0xf30fa7, 0x8629, 0x79e69f),
             QStringLiteral("650e581bf30fa7862979e69f"));
    // Each part is cut to its width: machine 0x1f77681 keeps f77681, process 0x12345 keeps 2345
    // and counter 0x1000001 keeps 000001.
    QCOMPARE(TBSONObjectIdGenerator::composeId(1, 0x1f77681, 0x12345, 0x1000001),
             QStringLiteral("00000001f776812345000001"));
    const QString id = TBSONObjectIdGenerator::GenId();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(id).hasMatch(), qPrintable(id));
    QCOMPARE(id.mid(8, 6).toUInt(nullptr, 16), TBSONObjectIdGenerator::machinePart());
    // The time part is the local wall clock read as UTC.
    const QDateTime local = QDateTime::currentDateTime();
    const qint64 now = QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
    // The id holds only 32 bits of time, so the clock is masked the same way, with two seconds
    // allowed for a tick between the reads.
    QVERIFY(qAbs(qint64(id.left(8).toUInt(nullptr, 16)) - (now & 0xFFFFFFFF)) <= 2);
}

void tst_ObjectId::consecutiveIdsDifferInCounterOnly()
{
    QString a, b;
    do {
        a = TBSONObjectIdGenerator::GenId();
        b = TBSONObjectIdGenerator::GenId();
    } while (a.left(8) != b.left(8)); // retry across a second boundary
    // Eighteen digits cover time, machine and process; the counter's six digits rise by one,
    // modulo 2^24.
    QCOMPARE(a.left(18), b.left(18));
    QCOMPARE(b.right(6).toUInt(nullptr, 16), (a.right(6).toUInt(nullptr, 16) + 1) & 0xFFFFFF);
}

void tst_ObjectId::counterWraps()
{
    TBSONObjectIdGenerator::setCounter(0x00FFFFFE);
    // GenId raises the counter before using it, so after setCounter(0x00FFFFFE) the first id shows
    // ffffff.
    QCOMPARE(TBSONObjectIdGenerator::GenId().right(6), QStringLiteral("ffffff"));
    QCOMPARE(TBSONObjectIdGenerator::GenId().right(6), QStringLiteral("000000")); // the part repeats after 2^24
    TBSONObjectIdGenerator::setCounter(0xFFFFFFFF);
    QCOMPARE(TBSONObjectIdGenerator::GenId().right(6), QStringLiteral("000000")); // the counter wraps at 32 bits
}

void tst_ObjectId::threadsGetDistinctIds()
{
    constexpr int perThread = 5000;
    // One list per thread, sized before any thread starts, so each thread appends only to its own
    // list; the lists are read only after every join.
    QList<QStringList> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&results, t] {
            for (int i = 0; i < perThread; ++i)
                results[t].push_back(TBSONObjectIdGenerator::GenId());
        });
    }
    for (auto &th : threads)
        th.join();
    QSet<QString> counters;
    for (const QStringList &list : results) {
        for (const QString &id : list)
            counters.insert(id.right(6));
    }
    // 20000 ids stay far below 2^24, so a repeated counter part means two threads drew the same
    // value.
    QCOMPARE(counters.size(), 4 * perThread); // the counter is raised atomically
}

QTEST_GUILESS_MAIN(tst_ObjectId)
#include "tst_objectid.moc"
