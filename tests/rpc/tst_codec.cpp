/*
 * Tests Codec, which turns Value trees (scalars, text, records, record sets and deltas) into CBOR
 * and back. The tests check exact round trips, byte-for-byte wire forms, refusal of malformed or
 * hostile input with a specific DecodeError, and the DecodeLimits that bound depth, sizes and cell
 * counts. Reference bytes come from QCborStreamWriter through the cbor helper, or from hex written
 * in the rows. Each decode result carries a status with an error, a message and an offset, and the
 * tests require a null value whenever that status is an error. The call helpers encodeCall,
 * decodeCall and peekFunction are tested on the function and params record that a client sends.
 */
#include "Codec.h"
#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"

#include <QCborStreamWriter>
#include <QTest>

#include <limits>

using namespace kw::rpc;

// Declared as metatypes so these types can be QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(kw::rpc::Value)
Q_DECLARE_METATYPE(kw::rpc::DecodeError)
Q_DECLARE_METATYPE(kw::rpc::DecodeLimits)

namespace {

RecordSet sampleStudents()
{
    // Each column is given as four values, a name, two numbers and a flag, and the row arrays
    // below give one cell per column in the same order.
    RecordSet rs({{QStringLiteral("groupid"), 24, 20, true},
                  {QStringLiteral("NAME"), 24, 50, false},
                  {QStringLiteral("orderby"), 3, 0, false},
                  {QStringLiteral("score"), 6, 0, false},
                  {QStringLiteral("fee"), 7, 0, false},
                  {QStringLiteral("born"), 11, 0, false},
                  {QStringLiteral("photo"), 15, 0, false},
                  {QStringLiteral("ok"), 5, 0, false}});
    // One cell of each kind: text with a supplementary character, integer, float, currency, UTC
    // date-time, bytes holding a zero byte, and a boolean.
    const Value row1[] = {Value::text("650101"), Value::text(QStringLiteral("张𠀀")), Value::integer(1),
                          Value::floating(98.5), Value::currency(125000),
                          Value::dateTime(QDateTime(QDate(2010, 5, 25), QTime(8, 30), Qt::UTC)),
                          Value::bytes(QByteArray("\x00\xff", 2)), Value::boolean(true)};
    rs.appendRow(row1);
    rs.appendRow(); // all null
    // Only the first two columns are given here, and the text holds an apostrophe next to
    // non-ASCII characters.
    const Value row3[] = {Value::text("650101"), Value::text(QStringLiteral("O'Neil 王"))};
    rs.appendRow(row3);
    return rs;
}

// Only the cell forms a SELECT answer holds, read at the top level without the stream reader.
RecordSet plainStudents()
{
    RecordSet rs({{QStringLiteral("NAME"), 24, 50, false},
                  {QStringLiteral("orderby"), 3, 0, false},
                  {QStringLiteral("score"), 6, 0, false},
                  {QStringLiteral("code"), 1, 8, false},
                  {QStringLiteral("photo"), 15, 0, false},
                  {QStringLiteral("ok"), 5, 0, false}});
    // The qint64 extremes, an empty 8-bit string and empty bytes put boundary values in plain
    // cells.
    const Value row1[] = {Value::text(QStringLiteral("张𠀀")), Value::integer(std::numeric_limits<qint64>::max()),
                          Value::floating(98.5), Value::string("A1"), Value::bytes(QByteArray("\x00\xff", 2)),
                          Value::boolean(true)};
    // 300 characters of three UTF-8 bytes each make 900 bytes, longer than a one-byte length head
    // can hold.
    const Value row2[] = {Value::text(QString(300, QChar(u'考'))), Value::integer(std::numeric_limits<qint64>::min()),
                          Value::floating(-0.1), Value::string(QByteArray()), Value::bytes(QByteArray()), Value::boolean(false)};
    // An empty text next to nulls, so an empty value and a missing one must stay distinct after
    // decoding.
    const Value row3[] = {Value::text(QString()), Value::integer(24), Value(), Value(), Value(), Value()};
    rs.appendRow(row1);
    rs.appendRow(row2);
    rs.appendRow(row3);
    rs.appendRow(); // all null
    return rs;
}

Delta sampleDelta()
{
    // Two columns; each change below names cells by column index, and each original row gives one
    // value per column.
    Delta d({{QStringLiteral("_id"), 24, 24, true}, {QStringLiteral("STUID"), 24, 30, false}});
    // The four changes hold 6 original values (two modifies and the delete, two each) and 4 new
    // values (two for the insert, one per modify), the counts the cell limits depend on.
    d.addInsert({{0, Value::text("650e581bf30fa7862979e6a0")}, {1, Value::text("G1")}});
    d.addModify({Value::text("a"), Value::text("old")}, {{1, Value::text("new")}});
    // Setting a column to null is a change in its own right, separate from leaving it out.
    d.addModify({Value::text("b"), Value::text("x")}, {{1, Value()}});
    d.addDelete({Value::text("c"), Value()});
    return d;
}

// Writes CBOR with Qt's own writer, both for reference bytes and for inputs Codec::encode would
// never produce.
QByteArray cbor(const std::function<void(QCborStreamWriter &)> &write)
{
    QByteArray out;
    QCborStreamWriter w(&out);
    write(w);
    return out;
}

// Each level opens a one-member map whose value is the next level, and the innermost value is
// null. Each level takes 3 bytes, so a depth of 100000 gives 300001 bytes.
QByteArray nestedRecords(int depth)
{
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += QByteArray::fromHex("a16178"); // {"x": ...
    out += QByteArray::fromHex("f6");
    return out;
}

} // namespace

class tst_Codec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void wireForm_data();
    void wireForm();
    void hostile_data();
    void hostile();
    void everyTruncationFails_data();
    void everyTruncationFails();
    void limits_data();
    void limits();
    void call_data();
    void call();
    void largeInputs_data();
    void largeInputs();
    void peekFunction_data();
    void peekFunction();
};

void tst_Codec::roundTrip_data()
{
    QTest::addColumn<Value>("value");
    // Each row must decode to an equal value of the same kind.
    QTest::addRow("null") << Value();
    QTest::addRow("empty text") << Value::text(QString());
    QTest::addRow("Chinese text with a supplementary character") << Value::text(QStringLiteral("考务打印系统 𠀀䶮"));
    QTest::addRow("8-bit string") << Value::string(QByteArray("select 1"));
    QTest::addRow("integer 0") << Value::integer(0);
    QTest::addRow("integer -1") << Value::integer(-1);
    QTest::addRow("integer max") << Value::integer(std::numeric_limits<qint64>::max());
    QTest::addRow("integer min") << Value::integer(std::numeric_limits<qint64>::min());
    QTest::addRow("true") << Value::boolean(true);
    QTest::addRow("false") << Value::boolean(false);
    QTest::addRow("float") << Value::floating(0.1);
    // Infinity and NaN must survive as floats rather than turn into null or an error.
    QTest::addRow("float infinity") << Value::floating(std::numeric_limits<double>::infinity());
    QTest::addRow("float NaN") << Value::floating(std::numeric_limits<double>::quiet_NaN());
    QTest::addRow("currency 12.5") << Value::currency(125000);
    QTest::addRow("currency negative") << Value::currency(-1);
    QTest::addRow("date-time whole seconds") << Value::dateTime(QDateTime(QDate(2024, 5, 25), QTime(8, 0), Qt::UTC));
    // A millisecond value not on a whole second, which needs a different wire form from whole
    // seconds.
    QTest::addRow("date-time with milliseconds") << Value::dateTimeMs(1716624000123);
    // A date before 1970 checks that negative epoch times encode and decode correctly.
    QTest::addRow("date-time before 1970") << Value::dateTime(QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
    QTest::addRow("empty bytes") << Value::bytes(QByteArray());
    QTest::addRow("binary bytes") << Value::bytes(QByteArray("\x00\x01\xfe\xff", 4));
    QTest::addRow("exception") << Value::exception(QStringLiteral("表不存在"));
    Record inner;
    inner.insert("tbtitles", Value::text("a,b"));
    inner.insert("dataset", Value::recordSet(sampleStudents()));
    Record outer;
    outer.insert("method", Value::integer(4));
    outer.insert("inner", Value::record(inner));
    // Records nested inside records, with a record set two levels down.
    QTest::addRow("nested record") << Value::record(outer);
    QTest::addRow("empty record") << Value::record(Record());
    QTest::addRow("record set with rows and nulls") << Value::recordSet(sampleStudents());
    QTest::addRow("record set of plain cells") << Value::recordSet(plainStudents());
    Record holder;
    holder.insert("rows", Value::recordSet(plainStudents()));
    QTest::addRow("record set of plain cells inside a record") << Value::record(holder);
    // A record set with columns but no rows must keep its columns, and one without columns must
    // decode as well.
    QTest::addRow("record set with columns, no rows") << Value::recordSet(RecordSet({{"a", 1, 10, false}}));
    QTest::addRow("record set without columns") << Value::recordSet(RecordSet());
    // A one-column record set holding "ab", whose encoding roundTrip rewrites into a chunked text.
    RecordSet chunked({{"a", 24, 4, false}});
    chunked.appendRow();
    chunked.setValue(0, 0, Value::text("ab"));
    QTest::addRow("record set whose text a peer sent in chunks") << Value::recordSet(chunked);
    QTest::addRow("delta with every action") << Value::delta(sampleDelta());
    QTest::addRow("empty delta") << Value::delta(Delta());
}

void tst_Codec::roundTrip()
{
    QFETCH(Value, value);
    QByteArray bytes = Codec::encode(value);
    // Only this row is rewritten, picked by its data tag. The decoder must accept the
    // indefinite-length form a peer may send and yield the same value.
    if (QByteArray(QTest::currentDataTag()).contains("chunks"))
        bytes.replace(QByteArray::fromHex("626162"), QByteArray::fromHex("7f61616162ff")); // "ab" as two chunks
    const Codec::ValueResult r = Codec::decode(bytes);
    QVERIFY2(r.status.ok(), qPrintable(r.status.message));
    // Kinds are compared first, so a wrong kind is reported before the full equality check.
    QCOMPARE(r.value.kind(), value.kind());
    QVERIFY(r.value == value);
    // A decoded record set must also pass its own consistency check, which returns no message when
    // it finds nothing wrong.
    if (value.kind() == Value::Kind::RecordSet)
        QCOMPARE(r.value.asRecordSet().checkSanity(), QString());
}

// The bytes other peers rely on; docs/protocol.md shows the same forms.
void tst_Codec::wireForm_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QByteArray>("hex");
    QTest::addRow("null") << Value() << QByteArray("f6");
    QTest::addRow("text") << Value::text("a") << QByteArray("6161");
    QTest::addRow("8-bit string") << Value::string("a") << QByteArray("d9b7994161");
    QTest::addRow("integer -2") << Value::integer(-2) << QByteArray("21");
    QTest::addRow("true") << Value::boolean(true) << QByteArray("f5");
    QTest::addRow("currency 1.5") << Value::currency(15000) << QByteArray("c48223193a98");
    QTest::addRow("date-time whole seconds") << Value::dateTimeMs(1000) << QByteArray("c101");
    QTest::addRow("exception") << Value::exception("x") << QByteArray("d9b79a6178");
    RecordSet rs({{"a", 3, 0, true}});
    const Value cell[] = {Value::integer(7)};
    rs.appendRow(cell);
    // A record set is expected as a tagged two-part array, columns then rows, built from the
    // one-column, one-row set above.
    QTest::addRow("record set") << Value::recordSet(rs) << QByteArray("d9b79b82818461610300f58181" "07");

    // Every length of a CBOR head, both signs, doubles and long or non-ASCII text: the same bytes as
    // Qt's own CBOR writer produces for them.
    const auto ref = [](const std::function<void(QCborStreamWriter &)> &write) { return cbor(write).toHex(); };
    // Each integer sits at a point where the CBOR head length changes, such as 23 and 24, 255 and
    // 256, 65535 and 65536, or 2^32-1 and 2^32. The negatives mirror them, because CBOR stores a
    // negative n as -1-n.
    for (const qint64 i : {qint64(0), qint64(23), qint64(24), qint64(255), qint64(256), qint64(65535), qint64(65536),
                           qint64(0xFFFFFFFFLL), qint64(0x100000000LL), std::numeric_limits<qint64>::max(), qint64(-1),
                           qint64(-24), qint64(-25), qint64(-256), qint64(-257), qint64(-65537), qint64(-0x100000001LL),
                           std::numeric_limits<qint64>::min()})
        QTest::addRow("integer %lld", static_cast<long long>(i)) << Value::integer(i) << ref([i](QCborStreamWriter &w) { w.append(i); });
    // Codec must choose the same float width as Qt's writer for each of these values.
    for (const double d : {0.0, 98.5, -1e300, 0.1})
        QTest::addRow("float %g", d) << Value::floating(d) << ref([d](QCborStreamWriter &w) { w.append(d); });
    // 1500 ms is written as tag 1 over the double 1.5 seconds, while the whole-second row above
    // uses the shorter form.
    QTest::addRow("date-time with milliseconds") << Value::dateTimeMs(1500)
                                                 << ref([](QCborStreamWriter &w) { w.append(QCborTag(1)); w.append(1.5); });
    // Text lengths around the head boundaries; 70000 characters of three UTF-8 bytes each make
    // 210000 bytes, too long for a two-byte length head.
    for (const int n : {23, 24, 255, 256, 70000}) {
        const QString text(n, QChar(u'考'));
        QTest::addRow("text of %d characters", n) << Value::text(text) << ref([&](QCborStreamWriter &w) { w.append(text); });
    }
    const QByteArray blob(300, '\xff');
    // 300 bytes need a two-byte length head, the same as Qt writes for a byte string.
    QTest::addRow("bytes") << Value::bytes(blob) << ref([&](QCborStreamWriter &w) { w.append(blob); });
    Record record;
    record.insert(QStringLiteral("function"), Value::text("SELECT"));
    record.insert(QStringLiteral("n"), Value());
    // Expected as a definite-length map of two members, function before n, with a null value kept
    // as null.
    QTest::addRow("record") << Value::record(record) << ref([](QCborStreamWriter &w) {
        w.startMap(2);
        w.append(QStringLiteral("function"));
        w.append(QStringLiteral("SELECT"));
        w.append(QStringLiteral("n"));
        w.append(nullptr);
        w.endMap();
    });
}

void tst_Codec::wireForm()
{
    QFETCH(Value, value);
    QFETCH(QByteArray, hex);
    // Hex is compared rather than raw bytes, so a mismatch prints readable bytes.
    QCOMPARE(Codec::encode(value).toHex(), hex);
}

void tst_Codec::hostile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeError>("error");

    // An empty input is Truncated, not Malformed, because a value may still follow.
    QTest::addRow("empty input") << QByteArray() << DecodeError::Truncated;
    QTest::addRow("text cut short") << QByteArray::fromHex("6461") << DecodeError::Truncated;
    // A declared size beyond any limit is TooLarge before anything is read, while a size that only
    // exceeds the remaining input, as in the next row, is Truncated.
    QTest::addRow("text declares 2^40 bytes") << QByteArray::fromHex("7b0000010000000000") << DecodeError::TooLarge;
    QTest::addRow("bytes declare more than the input") << QByteArray::fromHex("5a00100000") << DecodeError::Truncated;
    QTest::addRow("record declares 2^32 members") << QByteArray::fromHex("bb0000000100000000") << DecodeError::TooLarge;
    // Only the heads are written: the rows array announces 5,000,000 entries and holds none, so
    // the refusal must come from the count alone.
    QTest::addRow("rows declared beyond the limit")
        << cbor([](QCborStreamWriter &w) { w.append(QCborTag(47003)); w.startArray(2); w.startArray(0); w.endArray(); w.startArray(5'000'000); })
        << DecodeError::TooLarge;
    // 2000 columns times 1,000,000 rows is 2,000,000,000 cells; the product must be refused even
    // if each count alone would pass.
    QTest::addRow("rows times columns beyond the cell limit")
        << cbor([](QCborStreamWriter &w) {
               w.append(QCborTag(47003)); w.startArray(2);
               w.startArray(2000);
               for (int i = 0; i < 2000; ++i) { w.startArray(4); w.append(QString::number(i)); w.append(1); w.append(0); w.append(false); w.endArray(); }
               w.endArray();
               w.startArray(1'000'000); })
        << DecodeError::TooLarge;
    // 33 levels are refused, and the 100000-level row checks that the refusal still holds for an
    // input of 300001 bytes.
    QTest::addRow("records nested 33 deep") << nestedRecords(33) << DecodeError::TooDeep;
    QTest::addRow("records nested 100000 deep") << nestedRecords(100000) << DecodeError::TooDeep;
    QTest::addRow("bare array") << QByteArray::fromHex("80") << DecodeError::WrongType;
    QTest::addRow("undefined") << QByteArray::fromHex("f7") << DecodeError::WrongType;
    QTest::addRow("unknown tag") << QByteArray::fromHex("d863f6") << DecodeError::WrongType;
    // Both values fit CBOR's 64-bit heads but not qint64, so they are OutOfRange rather than
    // Malformed.
    QTest::addRow("integer 2^64-1") << QByteArray::fromHex("1bffffffffffffffff") << DecodeError::OutOfRange;
    QTest::addRow("integer -2^64") << QByteArray::fromHex("3bffffffffffffffff") << DecodeError::OutOfRange;
    QTest::addRow("currency with exponent -2") << QByteArray::fromHex("c482210a") << DecodeError::OutOfRange;
    QTest::addRow("currency mantissa as text") << QByteArray::fromHex("c482236131") << DecodeError::WrongType;
    QTest::addRow("date-time year 10000") << QByteArray::fromHex("c11b000000e8d4a51000") << DecodeError::OutOfRange;
    QTest::addRow("date-time as text") << QByteArray::fromHex("c16131") << DecodeError::WrongType;
    QTest::addRow("exception holding a number") << QByteArray::fromHex("d9b79a01") << DecodeError::WrongType;
    // Text must be valid UTF-8; a byte sequence that is not is Malformed, not WrongType.
    QTest::addRow("invalid UTF-8 in text") << QByteArray::fromHex("62c328") << DecodeError::Malformed;
    QTest::addRow("reserved initial byte") << QByteArray::fromHex("1c") << DecodeError::Malformed;
    QTest::addRow("trailing bytes") << QByteArray::fromHex("f6f6") << DecodeError::TrailingData;
    QTest::addRow("member name is a number") << QByteArray::fromHex("a101f6") << DecodeError::WrongType;
    // A duplicate member name is Inconsistent, while a member name that is not text is WrongType.
    QTest::addRow("member named twice") << QByteArray::fromHex("a2617801617802") << DecodeError::Inconsistent;
    QTest::addRow("column type code 52") << QByteArray::fromHex("d9b79b8281846161183400f480") << DecodeError::OutOfRange;
    QTest::addRow("column of three parts") << QByteArray::fromHex("d9b79b82818361610300" "80") << DecodeError::WrongType;
    // Row width errors are told apart by cause: too few cells is Inconsistent and too many is
    // TooLarge.
    QTest::addRow("row with fewer cells than columns") << QByteArray::fromHex("d9b79b828284616103" "00f4" "8461620300f4" "818101") << DecodeError::Inconsistent;
    QTest::addRow("row with more cells than columns") << QByteArray::fromHex("d9b79b8281846161" "0300f4" "81820102") << DecodeError::TooLarge;
    // Cells read by the record-set reader must meet the same UTF-8, range and type rules as
    // top-level values, so each rule has its own cell row.
    QTest::addRow("cell with invalid UTF-8") << QByteArray::fromHex("d9b79b8281846161181800f4818162c328") << DecodeError::Malformed;
    QTest::addRow("cell with a surrogate") << QByteArray::fromHex("d9b79b8281846161181800f4818163eda080") << DecodeError::Malformed;
    QTest::addRow("cell declaring more text than the input") << QByteArray::fromHex("d9b79b8281846161181800f48181786461") << DecodeError::Truncated;
    QTest::addRow("cell integer 2^64-1") << QByteArray::fromHex("d9b79b8281846161181800f481811bffffffffffffffff") << DecodeError::OutOfRange;
    QTest::addRow("cell 8-bit string tag on text") << QByteArray::fromHex("d9b79b8281846161181800f48181d9b7996178") << DecodeError::WrongType;
    // Bytes left after a record set count as TrailingData, as they do after a plain value.
    QTest::addRow("bytes after a record set") << QByteArray::fromHex("d9b79b8281846161181800f481816178f6") << DecodeError::TrailingData;
    QTest::addRow("cell holding a record") << QByteArray::fromHex("d9b79b8281846161" "0300f4" "8181a0") << DecodeError::WrongType;
    QTest::addRow("cell holding an exception") << QByteArray::fromHex("d9b79b8281846161" "0300f4" "8181d9b79a6178") << DecodeError::WrongType;
    QTest::addRow("record set of three parts") << QByteArray::fromHex("d9b79b83808080") << DecodeError::WrongType;
    // Delta rows check the action code, column indexes within the declared columns, and whether an
    // original row is present for each action.
    QTest::addRow("delta action 3") << QByteArray::fromHex("d9b79c82818461610300f481830380a0") << DecodeError::OutOfRange;
    QTest::addRow("delta column index out of range") << QByteArray::fromHex("d9b79c82818461610300f481830080a10101") << DecodeError::OutOfRange;
    QTest::addRow("delta delete without original row") << QByteArray::fromHex("d9b79c82818461610300f481830280a0") << DecodeError::Inconsistent;
    QTest::addRow("delta insert with original values") << QByteArray::fromHex("d9b79c82818461610300f4818300" "8101" "a0") << DecodeError::Inconsistent;
}

void tst_Codec::hostile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeError, error);
    const Codec::ValueResult r = Codec::decode(bytes);
    QVERIFY2(r.status.error == error,
             qPrintable(QStringLiteral("got error %1 (%2) at %3").arg(int(r.status.error)).arg(r.status.message).arg(r.status.offset)));
    // A failed decode must never yield a partial value.
    QVERIFY(r.value.isNull());
    // The reported offset stays within the input, from 0 to its size inclusive.
    QVERIFY(r.status.offset >= 0 && r.status.offset <= bytes.size());
}

void tst_Codec::everyTruncationFails_data()
{
    QTest::addColumn<Value>("value");
    QTest::addRow("record set") << Value::recordSet(sampleStudents());
    QTest::addRow("record set of plain cells") << Value::recordSet(plainStudents());
    QTest::addRow("delta") << Value::delta(sampleDelta());
    Record call;
    call.insert("function", Value::text("SELECT"));
    call.insert("params", Value::record(Record()));
    QTest::addRow("record") << Value::record(call);
}

// Every proper prefix of a valid encoding is an error and never a value (the Qt trap: a truncated string
// that decodes "with an error" but still yields a value).
void tst_Codec::everyTruncationFails()
{
    QFETCH(Value, value);
    const QByteArray full = Codec::encode(value);
    // n runs from 0 to size - 1, so the empty prefix is tried and the full encoding is not.
    for (qsizetype n = 0; n < full.size(); ++n) {
        // first(n) views the leading bytes without copying the encoding for each prefix.
        const Codec::ValueResult r = Codec::decode(QByteArrayView(full).first(n));
        QVERIFY2(r.status.error == DecodeError::Truncated,
                 qPrintable(QStringLiteral("prefix %1 of %2: error %3 %4").arg(n).arg(full.size()).arg(int(r.status.error)).arg(r.status.message)));
        QVERIFY(r.value.isNull());
    }
}

void tst_Codec::limits_data()
{
    QTest::addColumn<DecodeLimits>("limits");
    QTest::addColumn<Value>("value");
    QTest::addColumn<DecodeError>("error");
    // l is reused across rows, and each l = {} restores every default before the next field is
    // set.
    DecodeLimits l;
    l.maxDepth = 2;
    Record r1, r2;
    r2.insert("x", Value::integer(1));
    r1.insert("y", Value::record(r2));
    // Depth counts records: r1 holds r2, which makes two levels.
    QTest::addRow("depth 2 allows two records") << l << Value::record(r1) << DecodeError::None;
    Record r0;
    r0.insert("z", Value::record(r1));
    QTest::addRow("depth 2 refuses three") << l << Value::record(r0) << DecodeError::TooDeep;
    l = {};
    l.maxStringBytes = 4;
    QTest::addRow("text at the limit") << l << Value::text("abcd") << DecodeError::None;
    QTest::addRow("text over the limit") << l << Value::text("abcde") << DecodeError::TooLarge;
    l = {};
    l.maxRows = 2;
    // sampleStudents has three rows, one more than the limit of 2.
    QTest::addRow("rows over the limit") << l << Value::recordSet(sampleStudents()) << DecodeError::TooLarge;
    l = {};
    l.maxInputBytes = 8;
    // Ten characters encode to at least 11 bytes, past the 8-byte input limit.
    QTest::addRow("input over the limit") << l << Value::text("0123456789") << DecodeError::TooLarge;
    l = {};
    l.maxChanges = 3;
    // sampleDelta holds four changes, one more than the limit of 3.
    QTest::addRow("changes over the limit") << l << Value::delta(sampleDelta()) << DecodeError::TooLarge;
    l = {};
    l.maxColumns = 1;
    // sampleDelta has two columns, one more than the limit of 1.
    QTest::addRow("columns over the limit") << l << Value::delta(sampleDelta()) << DecodeError::TooLarge;

    // The cell limit holds for the whole value: record sets and change records draw on one budget.
    // sampleStudents() has 3 rows of 8 columns; sampleDelta() has 6 original and 4 new values.
    Record twoSets;
    twoSets.insert("a", Value::recordSet(sampleStudents()));
    twoSets.insert("b", Value::recordSet(sampleStudents()));
    l = {};
    l.maxCells = 48;
    // Each sampleStudents set is 3 × 8 = 24 cells, so the two together make exactly 48.
    QTest::addRow("two record sets at the cell limit") << l << Value::record(twoSets) << DecodeError::None;
    l.maxCells = 47;
    QTest::addRow("two record sets over the cell limit") << l << Value::record(twoSets) << DecodeError::TooLarge;
    l.maxCells = 10;
    // 10 is the 6 original values plus the 4 new ones.
    QTest::addRow("change record at the cell limit") << l << Value::delta(sampleDelta()) << DecodeError::None;
    l.maxCells = 9;
    QTest::addRow("change record over the cell limit") << l << Value::delta(sampleDelta()) << DecodeError::TooLarge;
    Record setAndDelta;
    setAndDelta.insert("rows", Value::recordSet(sampleStudents()));
    setAndDelta.insert("Delta", Value::delta(sampleDelta()));
    // 24 cells from the record set plus 10 from the delta make 34.
    l.maxCells = 34;
    QTest::addRow("record set and change record at the cell limit") << l << Value::record(setAndDelta) << DecodeError::None;
    l.maxCells = 33;
    QTest::addRow("record set and change record over the cell limit") << l << Value::record(setAndDelta) << DecodeError::TooLarge;
}

void tst_Codec::limits()
{
    QFETCH(DecodeLimits, limits);
    QFETCH(Value, value);
    QFETCH(DecodeError, error);
    const Codec::ValueResult r = Codec::decode(Codec::encode(value), limits);
    // Compared as int so a mismatch prints numbers; the value itself is checked only when success
    // is expected.
    QCOMPARE(int(r.status.error), int(error));
    if (error == DecodeError::None)
        QVERIFY(r.value == value);
}

void tst_Codec::call_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeError>("error");
    QTest::addColumn<QString>("function");
    Record params;
    params.insert("sql", Value::text("select 1"));
    // Output of encodeCall must decode to the same function name.
    QTest::addRow("SELECT with sql") << Codec::encodeCall({"SELECT", params}) << DecodeError::None << "SELECT";
    Record noParams;
    noParams.insert("function", Value::text("RUNSQL"));
    // A call record without params is accepted.
    QTest::addRow("params left out") << Codec::encode(Value::record(noParams)) << DecodeError::None << "RUNSQL";
    QTest::addRow("a text, not a record") << Codec::encode(Value::text("SELECT")) << DecodeError::WrongType << "";
    Record numberName;
    numberName.insert("function", Value::integer(1));
    QTest::addRow("function as integer") << Codec::encode(Value::record(numberName)) << DecodeError::WrongType << "";
    Record badParams;
    badParams.insert("function", Value::text("SELECT"));
    badParams.insert("params", Value::text("sql"));
    QTest::addRow("params as text") << Codec::encode(Value::record(badParams)) << DecodeError::WrongType << "";
    // extra starts as a copy of badParams, then sets params to a record and adds a member named
    // more.
    Record extra = badParams;
    extra.insert("params", Value::record(Record()));
    extra.insert("more", Value());
    QTest::addRow("extra member") << Codec::encode(Value::record(extra)) << DecodeError::WrongType << "";
    QTest::addRow("garbage") << QByteArray("GET / HTTP/1.0\r\n") << DecodeError::TrailingData << "";
}

void tst_Codec::call()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeError, error);
    QFETCH(QString, function);
    const Codec::CallResult r = Codec::decodeCall(bytes);
    QVERIFY2(r.status.error == error, qPrintable(r.status.message));
    // A failed decode gives an empty function name.
    QCOMPARE(r.call.function, function);
}

// Inputs of the sizes a stranger sends, under the default limits: they decode, or are refused, in time
// and memory that follow the input's size.
void tst_Codec::largeInputs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeError>("error");
    QTest::addColumn<qint64>("maxOffset"); // where a refusal must come at the latest

    // 16,384 members: names are checked by hashing, not by a scan of the members read so far.
    QTest::addRow("params record of 16384 members") << cbor([](QCborStreamWriter &w) {
        w.startMap(16384);
        for (int i = 0; i < 16384; ++i) {
            w.append(QStringLiteral("m%1").arg(i));
            w.appendNull();
        }
        w.endMap();
    }) << DecodeError::None << qint64(0);
    QTest::addRow("the last of 16384 members repeats the first") << cbor([](QCborStreamWriter &w) {
        w.startMap(16384);
        for (int i = 0; i < 16383; ++i) {
            w.append(QStringLiteral("m%1").arg(i));
            w.appendNull();
        }
        w.append(QStringLiteral("m0"));
        w.appendNull();
        // The duplicate can only show at the last member, so this row sets no bound on the offset.
        w.endMap();
    }) << DecodeError::Inconsistent << qint64(std::numeric_limits<qint64>::max());

    // A change record of 16 MiB of null originals (2048 columns, 8192 deletes): refused from the
    // counts in its bytes before one change is built, so the offset is that of the change list.
    const auto nullDelta = [](int changes, bool indefinite) {
        // 2048 columns of four parts each, then changes of three parts: the action 2, an original
        // row of 2048 nulls, and an empty map.
        return cbor([=](QCborStreamWriter &w) {
            w.append(QCborTag(47004));
            w.startArray(2);
            w.startArray(2048);
            for (int c = 0; c < 2048; ++c) {
                w.startArray(4);
                w.append(QStringLiteral("c%1").arg(c));
                w.append(24);
                w.append(0);
                w.append(false);
                w.endArray();
            }
            w.endArray();
            if (indefinite)
                w.startArray();
            else
                w.startArray(quint64(changes));
            for (int i = 0; i < changes; ++i) {
                w.startArray(3);
                w.append(2);
                if (indefinite)
                    w.startArray();
                else
                    w.startArray(2048);
                for (int c = 0; c < 2048; ++c)
                    w.appendNull();
                w.endArray();
                w.startMap(0);
                w.endMap();
                w.endArray();
            }
            w.endArray();
            w.endArray();
        });
    };
    // 2048 × 8192 = 16,777,216 one-byte nulls, the 16 MiB named above, and the refusal must come
    // within the first 64 KiB.
    const QByteArray delta = nullDelta(8192, false);
    QTest::addRow("change record of 16 MiB of null originals") << delta << DecodeError::TooLarge << qint64(64 * 1024);
    // Arrays of unknown length carry no counts, yet the refusal must still come within the first
    // 64 KiB.
    QTest::addRow("the same in arrays of unknown length") << nullDelta(8192, true) << DecodeError::TooLarge << qint64(64 * 1024);
    // 100 deletes make 204,800 null originals, which the default limits accept.
    QTest::addRow("a change record of 100 such deletes") << nullDelta(100, false) << DecodeError::None << qint64(0);

    // 5,000 record sets of no rows in one record: each reserves only what its own rows can fill.
    QTest::addRow("5000 small record sets in one record") << cbor([](QCborStreamWriter &w) {
        w.startMap(5000);
        for (int i = 0; i < 5000; ++i) {
            w.append(QStringLiteral("s%1").arg(i));
            w.append(QCborTag(47003));
            w.startArray(2);
            w.startArray(1);
            w.startArray(4);
            w.append(QStringLiteral("a"));
            w.append(24);
            w.append(0);
            w.append(false);
            w.endArray();
            w.endArray();
            w.startArray(1);
            w.startArray(1);
            w.appendNull();
            w.endArray();
            w.endArray();
            w.endArray();
        }
        w.endMap();
    }) << DecodeError::None << qint64(0);
}

void tst_Codec::largeInputs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeError, error);
    QFETCH(qint64, maxOffset);
    const Codec::ValueResult r = Codec::decode(bytes);
    QVERIFY2(r.status.error == error, qPrintable(QStringLiteral("error %1: %2").arg(int(r.status.error)).arg(r.status.message)));
    // The null value and the offset bound are checked only for rows that expect a refusal.
    if (error != DecodeError::None) {
        QVERIFY(r.value.isNull());
        QVERIFY2(r.status.offset <= maxOffset, qPrintable(QString::number(r.status.offset)));
    }
}

void tst_Codec::peekFunction_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("function");
    Record params;
    params.insert("sql", Value::text("select 1"));
    QTest::addRow("a call as the client writes it") << Codec::encodeCall({"SUBMIT", params}) << "SUBMIT";
    Record paramsFirst;
    paramsFirst.insert("params", Value::record(params));
    paramsFirst.insert("function", Value::text("RUNSQL"));
    // The name must be found even when params comes first in the record.
    QTest::addRow("params before the function") << Codec::encode(Value::record(paramsFirst)) << "RUNSQL";
    QByteArray cut = Codec::encodeCall({"SUBMIT", params});
    // Chopping 3 bytes cuts inside params, after the name, so the name is still returned.
    cut.chop(3);
    QTest::addRow("the name before a cut in the params") << cut << "SUBMIT";
    QByteArray cutFirst = Codec::encode(Value::record(paramsFirst));
    // Truncates just before the "function" member name, leaving only part of params, so there is
    // no name to find.
    cutFirst.truncate(cutFirst.indexOf("function"));
    QTest::addRow("a cut in the params before the name") << cutFirst << "";
    Record longName;
    longName.insert("function", Value::text(QString(65, u'x')));
    // A name of 65 characters gives an empty result.
    QTest::addRow("a name of 65 characters") << Codec::encode(Value::record(longName)) << "";
    Record numberName;
    numberName.insert("function", Value::integer(1));
    QTest::addRow("a name that is a number") << Codec::encode(Value::record(numberName)) << "";
    Record other;
    other.insert("fn", Value::text("SELECT"));
    // A record without a function member gives an empty result, even though its only member holds
    // text.
    QTest::addRow("another member first") << Codec::encode(Value::record(other)) << "";
    QTest::addRow("a text, not a record") << Codec::encode(Value::text("SELECT")) << "";
    QTest::addRow("garbage") << QByteArray("GET / HTTP/1.0\r\n") << "";
    QTest::addRow("empty") << QByteArray() << "";
}

void tst_Codec::peekFunction()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, function);
    // peekFunction returns a name or an empty string and never an error, even for empty or
    // non-CBOR input.
    QCOMPARE(Codec::peekFunction(bytes), function);
}

QTEST_GUILESS_MAIN(tst_Codec)
#include "tst_codec.moc"
