#include "JsonSnapshot.h"
#include "MemTable.h"

#include <QTest>

using kw::data::MemTable;
using kw::reporttool::JsonSnapshot;

class tst_JsonSnapshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void integerColumns_data();
    void integerColumns();
};

void tst_JsonSnapshot::integerColumns_data()
{
    QTest::addColumn<QByteArray>("number"); // as written in the file
    QTest::addColumn<QString>("stored");    // the cell's text; empty when the file is refused
    QTest::addRow("small") << QByteArray("42") << "42";
    QTest::addRow("negative") << QByteArray("-7") << "-7";
    QTest::addRow("lowest 64-bit") << QByteArray("-9223372036854775808") << "-9223372036854775808";
    QTest::addRow("largest double below 2^63") << QByteArray("9223372036854774784") << "9223372036854774784";
    QTest::addRow("2^63") << QByteArray("9223372036854775808") << "";
    QTest::addRow("far past the range") << QByteArray("1e300") << "";
    QTest::addRow("far below the range") << QByteArray("-1.5e19") << "";
}

// A number an integer column cannot hold is refused with the field's name, never stored as whatever a
// conversion past the range gives.
void tst_JsonSnapshot::integerColumns()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, stored);
    const QByteArray json = R"({"fields": [{"name": "KSH", "type": "string"}, {"name": "orderby", "type": "integer"}],
                                "rows": [["2024001", )" + number + "]]}";
    MemTable table;
    QString error;
    const bool read = JsonSnapshot::read(json, &table, &error);
    if (stored.isEmpty()) {
        QVERIFY(!read);
        QVERIFY2(error.contains(u"第 1 条记录") && error.contains(u"orderby") && error.contains(u"超出整数的范围"),
                 qPrintable(error));
        return;
    }
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(table.recordCount(), 1);
    QCOMPARE(table.fieldByName(QStringLiteral("orderby"))->asString(), stored);
}

QTEST_GUILESS_MAIN(tst_JsonSnapshot)
#include "tst_jsonsnapshot.moc"
