/*
 * Table-driven Qt Test cases for the rpc value types: the text form of each Value kind, RecordSet
 * cell storage and column lookup, the messages of Delta::checkSanity, and Utf8::isValid. Each
 * _data function adds named rows, and the paired slot fetches them with QFETCH and compares, so
 * every row runs as its own case.
 */
#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"
#include "Utf8.h"

#include <QTest>

using namespace kw::rpc;

// Lets QTest::addColumn and QFETCH carry Value and Delta as test data.
Q_DECLARE_METATYPE(kw::rpc::Value)
Q_DECLARE_METATYPE(kw::rpc::Delta)

class tst_Values : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toString_data();
    void toString();
    void recordSetCells();
    void recordSetColumnLookup();
    void deltaSanity_data();
    void deltaSanity();
    void utf8_data();
    void utf8();
};

// Column values are copied into the login context as text: these are the texts the client sees.
void tst_Values::toString_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("text");
    QTest::addRow("null is empty") << Value() << "";
    QTest::addRow("integer 2 is \"2\"") << Value::integer(2) << "2";
    QTest::addRow("negative integer") << Value::integer(-42) << "-42";
    // Booleans print as "True", with a capital letter.
    QTest::addRow("boolean") << Value::boolean(true) << "True";
    QTest::addRow("float") << Value::floating(2.5) << "2.5";
    // Currency is stored in ten-thousandths and printed without trailing zeros: 20000 gives "2",
    // -12345 gives "-1.2345", 15000 gives "1.5".
    QTest::addRow("currency whole") << Value::currency(20000) << "2";
    QTest::addRow("currency fraction") << Value::currency(-12345) << "-1.2345";
    QTest::addRow("currency tenths") << Value::currency(15000) << "1.5";
    QTest::addRow("date-time") << Value::dateTime(QDateTime(QDate(2024, 5, 25), QTime(8, 30, 5), Qt::UTC)) << "2024-05-25 08:30:05";
    // A time given at UTC+8 still prints its own clock time 08:30:05, with no conversion to UTC.
    QTest::addRow("date-time ignores the zone given") << Value::dateTime(QDateTime(QDate(2024, 5, 25), QTime(8, 30, 5), Qt::OffsetFromUTC, 8 * 3600)) << "2024-05-25 08:30:05";
    QTest::addRow("8-bit string") << Value::string("650101") << "650101";
    QTest::addRow("exception") << Value::exception("boom") << "boom";
}

void tst_Values::toString()
{
    QFETCH(Value, value);
    QFETCH(QString, text);
    QCOMPARE(value.toString(), text);
}

void tst_Values::recordSetCells()
{
    // Row 0 gets one value for two columns, so its column 1 is absent; row 1 is appended empty and
    // only its cell (1, 1) is then set.
    RecordSet rs({{"a", 3, 0, false}, {"b", 24, 10, false}});
    const Value first[] = {Value::integer(1)};
    rs.appendRow(first);
    rs.appendRow();
    rs.setValue(1, 1, Value::text("x"));
    QCOMPARE(rs.rowCount(), 2);
    QVERIFY(rs.value(0, 1).isNull()); // absent = null
    QCOMPARE(rs.value(1, 1).asText(), QString("x"));
    QCOMPARE(rs.bytesAt(1, 1), QByteArrayView("x"));
    // Cell (1, 0) was never set, so its kind is Null.
    QCOMPARE(rs.kind(1, 0), Value::Kind::Null);
    QCOMPARE(rs.checkSanity(), QString());

    // A RecordSet without columns still counts the rows appended to it.
    RecordSet noColumns;
    noColumns.appendRow();
    noColumns.appendRow();
    QCOMPARE(noColumns.rowCount(), 2);
    QCOMPARE(noColumns.checkSanity(), QString());
}

void tst_Values::recordSetColumnLookup()
{
    RecordSet rs({{"school_code", 24, 10, false}, {"NAME", 24, 50, false}});
    // Lookup ignores letter case both ways and gives -1 for an unknown name.
    QCOMPARE(rs.columnIndex(u"SCHOOL_CODE"), 0);
    QCOMPARE(rs.columnIndex(u"name"), 1);
    QCOMPARE(rs.columnIndex(u"missing"), -1);
}

void tst_Values::deltaSanity_data()
{
    QTest::addColumn<Delta>("delta");
    QTest::addColumn<QString>("broken");
    const QList<Column> cols{{"_id", 24, 24, true}, {"v", 3, 0, false}};
    Delta ok(cols);
    ok.addInsert({{0, Value::text("a")}});
    ok.addModify({Value::text("a"), Value()}, {{1, Value::integer(2)}});
    ok.addDelete({Value::text("a"), Value::integer(2)});
    QTest::addRow("insert, modify, delete") << ok << "";
    Delta shortOriginal(cols);
    shortOriginal.addDelete({Value::text("a")});
    // A Delete needs one original value per column; each message starts with the index of the
    // failing change.
    QTest::addRow("delete with one of two originals") << shortOriginal << "change 0: 1 original values for 2 columns";
    Delta badIndex(cols);
    badIndex.addInsert({{2, Value::integer(1)}});
    QTest::addRow("column index 2 of 2") << badIndex << "change 0: column index 2 out of range";
    Delta twice(cols);
    twice.addModify({Value(), Value()}, {{1, Value::integer(1)}, {1, Value::integer(2)}});
    QTest::addRow("column changed twice in one change") << twice << "change 0: column 1 given twice";
    Delta nested(cols);
    // A new value may not be a record.
    nested.addInsert({{0, Value::record(Record())}});
    QTest::addRow("record as a new value") << nested << "change 0: a new value is a record";
    // Has no changes; the message names the column, not a change.
    Delta unnamed({{"", 1, 1, false}});
    QTest::addRow("column without a name") << unnamed << "column 0 has no name";
}

void tst_Values::deltaSanity()
{
    QFETCH(Delta, delta);
    QFETCH(QString, broken);
    QCOMPARE(delta.checkSanity(), broken);
}

void tst_Values::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addRow("empty") << QByteArray() << true;
    QTest::addRow("ASCII longer than a word") << QByteArray("select * from USER_INFO") << true;
    QTest::addRow("Chinese") << QStringLiteral("考务打印系统").toUtf8() << true;
    QTest::addRow("four-byte character") << QStringLiteral("刘𪚥").toUtf8() << true;
    QTest::addRow("highest code point") << QByteArray::fromHex("f48fbfbf") << true;
    // The invalid rows cover overlong forms, surrogates, values above U+10FFFF, a stray
    // continuation byte and a sequence cut off at the end; empty input is valid.
    QTest::addRow("overlong slash") << QByteArray::fromHex("c0af") << false;
    QTest::addRow("overlong three-byte") << QByteArray::fromHex("e08080") << false;
    QTest::addRow("overlong four-byte") << QByteArray::fromHex("f08f8080") << false;
    QTest::addRow("surrogate") << QByteArray::fromHex("eda080") << false;
    QTest::addRow("above U+10FFFF") << QByteArray::fromHex("f4908080") << false;
    QTest::addRow("lone continuation byte") << QByteArray::fromHex("414280") << false;
    QTest::addRow("cut inside a character") << QByteArray::fromHex("41e4b8") << false;
    // An ASCII run of eight bytes comes before the bad sequence, so a fault right after a long run
    // must still be caught.
    QTest::addRow("bad continuation after ASCII run") << QByteArray("abcdefgh\xe4\x41\x41") << false;
}

void tst_Values::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(Utf8::isValid(bytes), valid);
}

QTEST_GUILESS_MAIN(tst_Values)
#include "tst_values.moc"
