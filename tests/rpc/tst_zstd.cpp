/*
 * Checks the Zstd wrapper: data compressed at several levels must decompress to the same bytes
 * within a size limit, and oversized, malformed, truncated or empty input must give a failed
 * Result with no data.
 */
#include "Zstd.h"

#include <QTest>

using namespace kw::rpc;

class tst_Zstd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
};

void tst_Zstd::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("level");
    QTest::addRow("empty") << QByteArray() << Zstd::kDefaultLevel;
    QTest::addRow("text, strongest level") << QByteArray("select * from USER_INFO").repeated(50) << Zstd::kMaxLevel;
    // 300000 bytes filled from the index, more than one stream buffer as the row name says.
    QByteArray binary(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) >> 3);
    QTest::addRow("300 KB, larger than one stream buffer") << binary << 1;
}

void tst_Zstd::roundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(int, level);
    // A limit of data.size() + 1 leaves room for the exact output.
    const Zstd::Result r = Zstd::decompress(Zstd::compress(data, level), data.size() + 1);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.data, data);
}

void tst_Zstd::refused_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qsizetype>("limit");
    // 8 MB of 'x' compresses to little but expands far past the 1 MB limit.
    const QByteArray bomb = Zstd::compress(QByteArray(8 * 1024 * 1024, 'x'), 3);
    QTest::addRow("8 MB of x under a 1 MB limit") << bomb << qsizetype(1024 * 1024);
    QTest::addRow("garbage") << QByteArray("not zstd at all") << qsizetype(1024);
    const QByteArray good = Zstd::compress(QByteArray("hello world hello world"), 3);
    QTest::addRow("frame cut short") << good.first(good.size() - 3) << qsizetype(1024);
    QTest::addRow("empty input") << QByteArray() << qsizetype(1024);
}

void tst_Zstd::refused()
{
    QFETCH(QByteArray, data);
    QFETCH(qsizetype, limit);
    const Zstd::Result r = Zstd::decompress(data, limit);
    QVERIFY(!r.ok());
    // A refusal returns no partial output.
    QVERIFY(r.data.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Zstd)
#include "tst_zstd.moc"
