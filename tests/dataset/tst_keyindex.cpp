// The hash index behind locate, on ordinary columns that defeat a weak hash: consecutive whole-number
// scores, dates a day apart, times a second apart, money in cents, mixed keys, and thousands of rows
// sharing a null key. Each case counts the slots that building, searching and adding looked at.

#include "Fixtures.h"

#include <QDateTime>
#include <QTest>

#include <cmath>

using kw::data::DataSet;
using kw::data::Field;
using kw::data::FieldType;
using kw::data::KeyIndexStats;
using kw::data::LocateOption;
using kw::data::LocateOptions;
using kw::data::MemTable;

Q_DECLARE_METATYPE(kw::data::FieldType)

namespace {

constexpr int kRows = 20000;

// The key of row i of a hostile column of \a type (a second column holds a text for mixed keys).
QVariant keyOf(FieldType type, int i)
{
    static const QDate day0(2026, 6, 25);
    switch (type) {
    case FieldType::Float: return double(i);                                     // whole-number scores
    case FieldType::Integer: return i * 1024;                                    // ids with a shared low part
    case FieldType::Date: return QDateTime(day0.addDays(i), QTime(0, 0));        // a day apart
    case FieldType::Time: return QDateTime(QDate(1899, 12, 30), QTime(0, 0).addSecs(i)); // a second apart
    case FieldType::DateTime: return QDateTime(day0, QTime(8, 0)).addSecs(qint64(i) * 60);
    case FieldType::Currency: return i * 0.01;                                   // cents
    case FieldType::WideString: return QStringLiteral("K%1").arg(i, 9, 10, QLatin1Char('0'));
    default: return QVariant();
    }
}

// A table of kRows rows: KEY of \a type, TAG a text, ID the row number.
std::unique_ptr<MemTable> keyTable(FieldType type)
{
    auto t = std::make_unique<MemTable>(QStringLiteral("keys"));
    t->fieldDefs().add(QStringLiteral("KEY"), type, type == FieldType::WideString ? 20 : 0);
    t->fieldDefs().add(QStringLiteral("TAG"), FieldType::String, 10);
    t->fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
    t->createTable();
    t->open();
    Field *key = t->fieldByName(QStringLiteral("KEY"));
    Field *tag = t->fieldByName(QStringLiteral("TAG"));
    Field *id = t->fieldByName(QStringLiteral("ID"));
    for (int i = 0; i < kRows; ++i) {
        t->append();
        key->setValue(keyOf(type, i));
        tag->setAsString(QStringLiteral("T%1").arg(i % 7));
        id->setAsInteger(i);
        t->post();
    }
    return t;
}

double perOperation(quint64 probes, quint64 operations)
{
    return operations ? double(probes) / double(operations) : 0.0;
}

// At most half full with linear probing, a well-spread key takes about 1.5 slots to find and 2.5 to
// miss; a weak hash on these columns took hundreds or thousands.
constexpr double kMostProbesPerOperation = 3.0;
constexpr quint64 kLongestProbe = 64;

#define KW_CHECK_PROBES(stats, what)                                                                              \
    do {                                                                                                          \
        const KeyIndexStats s_ = (stats);                                                                         \
        QVERIFY2(perOperation(s_.lookupProbes, s_.lookups) <= kMostProbesPerOperation,                            \
                 qPrintable(QStringLiteral("%1: %2 probes per lookup").arg(what).arg(perOperation(s_.lookupProbes, s_.lookups)))); \
        QVERIFY2(perOperation(s_.insertProbes, s_.inserts) <= kMostProbesPerOperation,                            \
                 qPrintable(QStringLiteral("%1: %2 probes per insert").arg(what).arg(perOperation(s_.insertProbes, s_.inserts)))); \
        QVERIFY2(s_.longestProbe <= kLongestProbe,                                                                \
                 qPrintable(QStringLiteral("%1: longest probe %2").arg(what).arg(s_.longestProbe)));             \
    } while (false)

} // namespace

class tst_KeyIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileColumnsSpread_data();
    void hostileColumnsSpread();
    void mixedKeysSpread();
    void rowsSharingAKeyTakeOneSlot();
    void negativeZeroFindsZero();
    void groupsFollowEditsAndDeletes();
};

void tst_KeyIndex::hostileColumnsSpread_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addRow("whole-number float scores") << FieldType::Float;
    QTest::addRow("integers a multiple of 1024 apart") << FieldType::Integer;
    QTest::addRow("dates a day apart") << FieldType::Date;
    QTest::addRow("times a second apart") << FieldType::Time;
    QTest::addRow("date-times a minute apart") << FieldType::DateTime;
    QTest::addRow("currency in cents") << FieldType::Currency;
    QTest::addRow("numbered texts") << FieldType::WideString;
}

void tst_KeyIndex::hostileColumnsSpread()
{
    QFETCH(FieldType, type);
    auto t = keyTable(type);
    Field *id = t->fieldByName(QStringLiteral("ID"));
    // Every key is found on its own row, and a key that is not there is missed, both in a few slots.
    for (int i = 0; i < kRows; i += 3) {
        QVERIFY(t->locate(QStringLiteral("KEY"), keyOf(type, i)));
        QCOMPARE(id->asInteger(), i);
    }
    for (int i = kRows; i < kRows + 500; ++i)
        QVERIFY(!t->locate(QStringLiteral("KEY"), keyOf(type, i)));
    const KeyIndexStats built = t->indexStats();
    QCOMPARE(built.rows, size_t(kRows));
    QCOMPARE(built.keys, size_t(kRows));
    KW_CHECK_PROBES(built, "built and searched");

    // Rows appended while the index is kept up to date cost as little.
    for (int i = kRows; i < kRows + 2000; ++i) {
        t->append();
        t->fieldByName(QStringLiteral("KEY"))->setValue(keyOf(type, i));
        id->setAsInteger(i);
        t->post();
    }
    QVERIFY(t->locate(QStringLiteral("KEY"), keyOf(type, kRows + 1999)));
    QCOMPARE(id->asInteger(), kRows + 1999);
    KW_CHECK_PROBES(t->indexStats(), "after appending");
    KW_CHECK_SANE(*t);
}

void tst_KeyIndex::mixedKeysSpread()
{
    // Two columns: a whole-number float and a text with seven values.
    auto t = keyTable(FieldType::Float);
    Field *id = t->fieldByName(QStringLiteral("ID"));
    for (int i = 0; i < kRows; i += 5) {
        QVERIFY(t->locate(QStringLiteral("KEY;TAG"), QVariantList{double(i), QStringLiteral("T%1").arg(i % 7)}));
        QCOMPARE(id->asInteger(), i);
        QVERIFY(!t->locate(QStringLiteral("KEY;TAG"), QVariantList{double(i), QStringLiteral("T%1").arg((i + 1) % 7)}));
    }
    KW_CHECK_PROBES(t->indexStats(), "float and text");
}

void tst_KeyIndex::rowsSharingAKeyTakeOneSlot()
{
    // Thousands of rows without a key (a merge's unmatched rows, pupils without a ticket yet) share one
    // slot: adding the next one, and finding any other key, costs what it costs in a table without them.
    auto t = keyTable(FieldType::Float);
    Field *key = t->fieldByName(QStringLiteral("KEY"));
    Field *id = t->fieldByName(QStringLiteral("ID"));
    QVERIFY(t->locate(QStringLiteral("KEY"), 5.0)); // builds the index
    constexpr int kNullRows = 5000;
    for (int i = 0; i < kNullRows; ++i) {
        t->append();
        id->setAsInteger(kRows + i);
        t->post();
    }
    for (int i = 0; i < kNullRows; ++i) {
        t->append();
        key->setAsFloat(-1.0); // and as many sharing one ordinary key
        id->setAsInteger(kRows + kNullRows + i);
        t->post();
    }
    for (int i = 0; i < kRows; i += 7)
        QVERIFY(t->locate(QStringLiteral("KEY"), double(i)));
    const KeyIndexStats s = t->indexStats();
    QCOMPARE(s.rows, size_t(kRows + 2 * kNullRows));
    QCOMPARE(s.keys, size_t(kRows + 2));
    KW_CHECK_PROBES(s, "thousands of shared keys");

    // The first of them in the table's order is the one found.
    QVERIFY(t->locate(QStringLiteral("KEY"), QVariant()));
    QCOMPARE(id->asInteger(), kRows);
    QVERIFY(t->locate(QStringLiteral("KEY"), -1.0));
    QCOMPARE(id->asInteger(), kRows + kNullRows);
    KW_CHECK_SANE(*t);
}

void tst_KeyIndex::negativeZeroFindsZero()
{
    // -0.0 equals 0.0 when compared, so a key and a row holding either find each other, through
    // the index as through a scan.
    for (const double stored : {0.0, -0.0}) {
        auto t = keyTable(FieldType::Float);
        t->first();
        t->edit();
        t->fieldByName(QStringLiteral("KEY"))->setAsFloat(stored);
        t->post();
        for (const double searched : {0.0, -0.0}) {
            t->last();
            QVERIFY(t->locate(QStringLiteral("KEY"), searched));
            QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 0);
        }
        t->last();
        QVERIFY(t->locate(QStringLiteral("KEY;TAG"), QVariantList{-0.0, QStringLiteral("T0")}));
        QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 0);
        KW_CHECK_SANE(*t);
    }
}

void tst_KeyIndex::groupsFollowEditsAndDeletes()
{
    // Rows move in and out of a shared key's group as their key is edited, and deleted rows leave it;
    // the first remaining row in the table's order is always the one found.
    auto t = keyTable(FieldType::Integer);
    Field *key = t->fieldByName(QStringLiteral("KEY"));
    Field *id = t->fieldByName(QStringLiteral("ID"));
    QVERIFY(t->locate(QStringLiteral("KEY"), 0));
    for (int i : {500, 100, 300, 200}) {
        QVERIFY(t->locate(QStringLiteral("ID"), i));
        t->edit();
        key->setAsInteger(7); // not a multiple of 1024: no other row holds it
        t->post();
    }
    QVERIFY(t->locate(QStringLiteral("KEY"), 7));
    QCOMPARE(id->asInteger(), 100);
    t->deleteRecord(); // 100 goes
    QVERIFY(t->locate(QStringLiteral("KEY"), 7));
    QCOMPARE(id->asInteger(), 200);
    t->edit();
    key->clear(); // 200 leaves for the null group
    t->post();
    QVERIFY(t->locate(QStringLiteral("KEY"), 7));
    QCOMPARE(id->asInteger(), 300);
    QVERIFY(t->locate(QStringLiteral("KEY"), QVariant()));
    QCOMPARE(id->asInteger(), 200);
    KW_CHECK_SANE(*t);
    t->sortOn(QStringLiteral("ID"), kw::data::SortOption::Descending);
    QVERIFY(t->locate(QStringLiteral("KEY"), 7));
    QCOMPARE(id->asInteger(), 500); // first in the new order
    KW_CHECK_SANE(*t);
}

QTEST_GUILESS_MAIN(tst_KeyIndex)
#include "tst_keyindex.moc"
