/*
 * Tests how a Field in a MemTable converts, checks and stores what is written to it, and how it
 * reads back. Each data-driven slot pairs a _data table with a test that fetches one row, writes
 * it through setAsString, setValue, setAsUtf8 or a text hook, usually posts, and reads the result
 * again. Tables come from oneField or the fixture studentTable and are rebuilt for every row, so
 * no state carries between cases. Most tests end with KW_CHECK_SANE, so a refused write must leave
 * the table consistent as well as unchanged.
 */
#include "Fixtures.h"

#include <QDateTime>

using namespace kw::data;
using namespace kw::data::test;

// Lets FieldType be used as a QTest data column and with QFETCH; the other enums here are passed
// as int instead.
Q_DECLARE_METATYPE(kw::data::FieldType)

namespace {

// A one-row table with a single field of the given type, in insert state.
std::unique_ptr<MemTable> oneField(FieldType type, int size)
{
    // The table name "probe" is what setAsString expects to find in the message of a refused
    // conversion.
    auto t = std::make_unique<MemTable>(QStringLiteral("probe"));
    t->fieldDefs().add(QStringLiteral("F"), type, size);
    // The table must be open before append(); append() then leaves the row in insert state, so
    // writes need no edit() call.
    t->open();
    t->append();
    return t;
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name without the suffix.
class tst_Field : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setAsString_data();
    void setAsString();
    void setValue_data();
    void setValue();
    void readingAsOtherKinds();
    void displayLabelReadsAsName();
    void textHooks();
    void writeRules_data();
    void writeRules();
    void fieldLookupByName();
    void setAsUtf8MatchesSetAsString_data();
    void setAsUtf8MatchesSetAsString();
    void invalidDatesNameTheField_data();
    void invalidDatesNameTheField();
};

// The stored column uses "<null>" to tell a null field from empty text. An empty string clears an
// Integer to null but stays empty text in a WideString.
void tst_Field::setAsString_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored"); // asString() afterwards; "<null>" for null

    QTest::addRow("integer from digits") << FieldType::Integer << 0 << "42" << true << "42";
    QTest::addRow("integer with spaces") << FieldType::Integer << 0 << " 42 " << true << "42";
    QTest::addRow("integer from letters") << FieldType::Integer << 0 << "4x2" << false << "";
    // Integer is refused at 3000000000, which is above 2147483647, while LargeInt takes the same
    // text. SmallInt likewise refuses 40000.
    QTest::addRow("integer above 32 bits") << FieldType::Integer << 0 << "3000000000" << false << "";
    QTest::addRow("largeint above 32 bits") << FieldType::LargeInt << 0 << "3000000000" << true << "3000000000";
    QTest::addRow("smallint out of range") << FieldType::SmallInt << 0 << "40000" << false << "";
    QTest::addRow("word negative") << FieldType::Word << 0 << "-1" << false << "";
    QTest::addRow("byte at its top") << FieldType::Byte << 0 << "255" << true << "255";
    QTest::addRow("empty text clears a number") << FieldType::Integer << 0 << "" << true << "<null>";
    QTest::addRow("float") << FieldType::Float << 0 << "3.25" << true << "3.25";
    QTest::addRow("float from letters") << FieldType::Float << 0 << "abc" << false << "";
    QTest::addRow("boolean true") << FieldType::Boolean << 0 << "true" << true << "True";
    QTest::addRow("boolean from a word") << FieldType::Boolean << 0 << "maybe" << false << "";
    // Currency rounds to four decimals: 1.23456 is stored as 1.2346.
    QTest::addRow("currency keeps 4 decimals") << FieldType::Currency << 0 << "1.23456" << true << "1.2346";
    QTest::addRow("date") << FieldType::Date << 0 << "2026-06-25" << true << "2026-06-25";
    QTest::addRow("date-time") << FieldType::DateTime << 0 << "2026-06-25 08:30:00" << true << "2026-06-25 08:30:00";
    QTest::addRow("date-time with slashes") << FieldType::DateTime << 0 << "2026/6/25 8:30:00" << true
                                            << "2026-06-25 08:30:00";
    QTest::addRow("date-time from words") << FieldType::DateTime << 0 << "25th June" << false << "";
    QTest::addRow("time") << FieldType::Time << 0 << "08:30:00" << true << "08:30:00";
    QTest::addRow("string within its size") << FieldType::String << 10 << "0123456789" << true << "0123456789";
    // A string over its size is refused whole; it is never cut to ten characters.
    QTest::addRow("string too long is refused, not cut") << FieldType::String << 10 << "01234567890" << false << "";
    QTest::addRow("size counts characters, not bytes") << FieldType::WideString << 3 << "张三丰" << true << "张三丰";
    // Both characters lie outside the basic plane and take two UTF-16 units each, so a QString
    // length of 4 still fits size 2. Size therefore counts code points.
    QTest::addRow("characters outside the basic plane count once") << FieldType::WideString << 2 << "𪚥𠀀" << true << "𪚥𠀀";
    QTest::addRow("memo ignores size") << FieldType::Memo << 4 << "a long letter" << true << "a long letter";
    QTest::addRow("empty text stays text") << FieldType::WideString << 0 << "" << true << "";
    QTest::addRow("bytes") << FieldType::Bytes << 0 << "abc" << true << "abc";
}

void tst_Field::setAsString()
{
    QFETCH(FieldType, type);
    QFETCH(int, size);
    QFETCH(QString, input);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);

    auto t = oneField(type, size);
    Field *f = t->fieldByName(QStringLiteral("F"));
    // The value is compared both in the pending row and after post(), so the edit buffer and the
    // stored row must agree.
    if (accepted) {
        f->setAsString(input);
        QCOMPARE(f->isNull() ? QStringLiteral("<null>") : f->asString(), stored);
        t->post();
        QCOMPARE(f->isNull() ? QStringLiteral("<null>") : f->asString(), stored);
    } else {
        // A refusal must be a Conversion error that names both the field and the table, and it
        // must leave the field null and the table unmodified.
        try {
            f->setAsString(input);
            QFAIL("a value the type cannot hold was accepted");
        } catch (const DataError &e) {
            QCOMPARE(e.kind(), DataError::Kind::Conversion);
            QVERIFY2(e.message().contains(QLatin1String("'F'")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QLatin1String("probe")), qPrintable(e.message()));
        }
        QVERIFY(f->isNull());
        QVERIFY(!t->modified());
    }
    KW_CHECK_SANE(*t);
}

void tst_Field::setValue_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("expected"); // value() afterwards

    // A whole double is accepted into an Integer but 3.5 is refused. Text that parses, such as
    // "17", is accepted.
    QTest::addRow("integer from whole double") << FieldType::Integer << QVariant(3.0) << true << QVariant(3);
    QTest::addRow("integer from fraction") << FieldType::Integer << QVariant(3.5) << false << QVariant();
    QTest::addRow("integer from bool") << FieldType::Integer << QVariant(true) << true << QVariant(1);
    QTest::addRow("integer from date") << FieldType::Integer << QVariant(QDate(2026, 6, 25)) << false << QVariant();
    QTest::addRow("integer from text") << FieldType::Integer << QVariant(QStringLiteral("17")) << true << QVariant(17);
    QTest::addRow("integer too large") << FieldType::Integer << QVariant(qlonglong(1) << 40) << false << QVariant();
    QTest::addRow("largeint large") << FieldType::LargeInt << QVariant(qlonglong(1) << 40) << true
                                    << QVariant(qlonglong(1) << 40);
    QTest::addRow("float from int") << FieldType::Float << QVariant(7) << true << QVariant(7.0);
    QTest::addRow("text from double") << FieldType::WideString << QVariant(2.5) << true << QVariant(QStringLiteral("2.5"));
    QTest::addRow("text from int") << FieldType::WideString << QVariant(7) << true << QVariant(QStringLiteral("7"));
    // A Date field reads back as a QDateTime at midnight, not as a QDate. That is why the test
    // compares metaType as well as value.
    QTest::addRow("date from QDate") << FieldType::Date << QVariant(QDate(2026, 6, 25)) << true
                                     << QVariant(QDateTime(QDate(2026, 6, 25), QTime(0, 0)));
    QTest::addRow("date-time keeps ms") << FieldType::DateTime
                                        << QVariant(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 250))) << true
                                        << QVariant(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 250)));
    QTest::addRow("boolean from zero") << FieldType::Boolean << QVariant(0) << true << QVariant(false);
    QTest::addRow("currency from double") << FieldType::Currency << QVariant(12.34567) << true << QVariant(12.3457);
    QTest::addRow("null variant clears") << FieldType::Integer << QVariant() << true << QVariant();
}

void tst_Field::setValue()
{
    QFETCH(FieldType, type);
    QFETCH(QVariant, input);
    QFETCH(bool, accepted);
    QFETCH(QVariant, expected);

    auto t = oneField(type, 0);
    Field *f = t->fieldByName(QStringLiteral("F"));
    if (!accepted) {
        // A refused value leaves the field null, just as a refused setAsString does.
        QVERIFY_THROWS_EXCEPTION(DataError, f->setValue(input));
        QVERIFY(f->isNull());
        KW_CHECK_SANE(*t);
        return;
    }
    f->setValue(input);
    t->post();
    const QVariant got = f->value();
    // Validity is compared first because a cleared field reads as an invalid QVariant. The
    // metaType check then fails an int where a double is expected, even when the numbers match.
    QCOMPARE(got.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(got.metaType(), expected.metaType());
        QCOMPARE(got, expected);
    }
}

// Text in a WideString is parsed only when it is read as another kind. Surrounding spaces are
// trimmed, so " 12 " reads as 12, while unparsable text throws DataError on every typed read.
void tst_Field::readingAsOtherKinds()
{
    auto t = oneField(FieldType::WideString, 0);
    Field *f = t->fieldByName(QStringLiteral("F"));
    f->setAsString(QStringLiteral(" 12 "));
    QCOMPARE(f->asInteger(), 12);
    QCOMPARE(f->asFloat(), 12.0);
    f->setAsString(QStringLiteral("2026-06-26"));
    QCOMPARE(f->asDateTime(), QDateTime(QDate(2026, 6, 26), QTime(0, 0)));
    f->setAsString(QStringLiteral("twelve"));
    QVERIFY_THROWS_EXCEPTION(DataError, f->asInteger());
    QVERIFY_THROWS_EXCEPTION(DataError, f->asFloat());
    QVERIFY_THROWS_EXCEPTION(DataError, f->asDateTime());
    // After clear(), reads fall back to defaults instead of throwing: 0, an empty string and an
    // invalid date-time.
    f->clear();
    QCOMPARE(f->asInteger(), 0);
    QCOMPARE(f->asString(), QString());
    QVERIFY(!f->asDateTime().isValid());

    auto d = oneField(FieldType::Float, 0);
    Field *g = d->fieldByName(QStringLiteral("F"));
    g->setAsFloat(2.5);
    // Reading 2.5 as an integer gives 3, while writing 3.5 to an Integer field is refused.
    QCOMPARE(g->asInteger(), 3); // reading rounds; only writing refuses a fraction
    QCOMPARE(g->asString(), QStringLiteral("2.5"));
}

// An empty display label falls back to the field name. Alignment follows the fixture's types: ID
// is right-aligned and NAME left-aligned. The default width of 20 can be overridden.
void tst_Field::displayLabelReadsAsName()
{
    auto t = studentTable();
    Field *f = t->fieldByName(QStringLiteral("NAME"));
    QCOMPARE(f->displayLabel(), QStringLiteral("NAME"));
    f->setDisplayLabel(QStringLiteral("姓名"));
    QCOMPARE(f->displayLabel(), QStringLiteral("姓名"));
    f->setDisplayLabel(QString());
    QCOMPARE(f->displayLabel(), QStringLiteral("NAME"));
    QCOMPARE(t->fieldByName(QStringLiteral("ID"))->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(f->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    QCOMPARE(f->displayWidth(), 20);
    f->setDisplayWidth(9);
    QCOMPARE(f->displayWidth(), 9);
}

void tst_Field::textHooks()
{
    auto t = studentTable();
    addStudent(*t, 1, QStringLiteral("张三"), 90.0, QStringLiteral("1"));
    Field *g = t->fieldByName(QStringLiteral("GROUPID"));

    QList<bool> flags;
    // The hook receives true when called from displayText() and false from text(), so calling the
    // two in order must record {true, false}.
    g->setOnGetText([&](Field &field, QString &text, bool displayText) {
        flags.push_back(displayText);
        text = field.asString() == QLatin1String("1") ? QStringLiteral("一班") : QStringLiteral("?");
    });
    // A set-text hook may refuse by throwing. A refused text must leave the previous value "2"
    // untouched.
    g->setOnSetText([](Field &field, const QString &text) {
        if (text != QStringLiteral("二班"))
            throw DataError(DataError::Kind::Conversion, QStringLiteral("错误:") + text);
        field.setAsString(QStringLiteral("2"));
    });
    QCOMPARE(g->displayText(), QStringLiteral("一班"));
    QCOMPARE(g->text(), QStringLiteral("一班"));
    QCOMPARE(flags, (QList<bool>{true, false}));

    t->edit();
    g->setText(QStringLiteral("二班"));
    QCOMPARE(g->asString(), QStringLiteral("2"));
    QVERIFY_THROWS_EXCEPTION(DataError, g->setText(QStringLiteral("三班")));
    QCOMPARE(g->asString(), QStringLiteral("2"));
    t->post();

    // Resetting both hooks with empty functions restores plain behaviour: displayText shows the
    // stored text and setText writes it as typed.
    g->setOnGetText({});
    g->setOnSetText({});
    QCOMPARE(g->displayText(), QStringLiteral("2"));
    t->edit();
    g->setText(QStringLiteral("7"));
    QCOMPARE(g->asString(), QStringLiteral("7"));
    // cancel() discards the "7", so the row written earlier stays as posted.
    t->cancel();
    KW_CHECK_SANE(*t);
}

void tst_Field::writeRules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("kind");
    // The kind is stored as int because only FieldType is declared a metatype above.
    QTest::addRow("write in browse state") << "browse" << int(DataError::Kind::NotEditing);
    QTest::addRow("write to a read-only field") << "readonly" << int(DataError::Kind::ReadOnly);
    QTest::addRow("post with a required field null") << "required" << int(DataError::Kind::RequiredMissing);
    QTest::addRow("value below the field's minimum") << "range" << int(DataError::Kind::Conversion);
}

void tst_Field::writeRules()
{
    QFETCH(QString, rule);
    QFETCH(int, kind);
    auto t = studentTable();
    addStudent(*t, 1, QStringLiteral("张三"), 90.0, QStringLiteral("1"));
    Field *score = t->fieldByName(QStringLiteral("SCORE"));
    try {
        if (rule == QLatin1String("browse")) {
            // After addStudent the table is in browse state, so a write without edit() must throw
            // NotEditing.
            score->setAsFloat(1);
        } else if (rule == QLatin1String("readonly")) {
            score->setReadOnly(true);
            t->edit();
            score->setAsFloat(1);
        } else if (rule == QLatin1String("required")) {
            t->fieldByName(QStringLiteral("NAME"))->setRequired(true);
            t->append();
            t->fieldByName(QStringLiteral("ID"))->setAsInteger(2);
            t->post();
        } else {
            // Attributes are copied, changed and set back, so the range rule applies only once
            // setAttributes runs. Writing -1 against a minimum of 0 must then fail as Conversion.
            FieldAttributes a = score->attributes();
            a.minValue = 0;
            a.maxValue = 100;
            score->setAttributes(a);
            t->edit();
            score->setAsFloat(-1);
        }
        QFAIL("the write was accepted");
    } catch (const DataError &e) {
        QCOMPARE(int(e.kind()), kind);
    }
    KW_CHECK_SANE(*t);
    // A failed post on a missing required field keeps the insert pending with ID 2. Filling NAME
    // and posting again then adds the second record.
    if (rule == QLatin1String("required")) {
        // The row stays pending with what was typed, so nothing is lost.
        QCOMPARE(t->state(), DataSetState::Insert);
        QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 2);
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("李四"));
        t->post();
        QCOMPARE(t->recordCount(), 2);
    }
    // Any edit still pending is cancelled, and the first record must still score 90.0, so no
    // refused write reached stored data.
    if (t->state() != DataSetState::Browse)
        t->cancel();
    t->first();
    QCOMPARE(score->asFloat(), 90.0);
}

void tst_Field::fieldLookupByName()
{
    auto t = studentTable(QStringLiteral("kbmMemSQL1"));
    // Lookup ignores case: "name" finds field 1 and "GroupId" field 3. findField returns nullptr
    // for an unknown name, where fieldByName throws FieldNotFound with the exact message below.
    QCOMPARE(t->fieldByName(QStringLiteral("name")), t->field(1));
    QCOMPARE(t->findField(QStringLiteral("GroupId")), t->field(3));
    QCOMPARE(t->findField(QStringLiteral("EXAMROOMNUM")), nullptr);
    try {
        t->fieldByName(QStringLiteral("EXAMROOMNUM"));
        QFAIL("missing field found");
    } catch (const DataError &e) {
        QCOMPARE(e.kind(), DataError::Kind::FieldNotFound);
        QCOMPARE(e.message(), QStringLiteral("Field 'EXAMROOMNUM' not found in table 'kbmMemSQL1'"));
    }
    // fieldList splits on ';' and returns fields in the order given. A single unknown name makes
    // the whole call throw.
    const auto list = t->fieldList(QStringLiteral("groupid;ID"));
    QCOMPARE(list.size(), size_t(2));
    QCOMPARE(list[0]->fieldName(), QStringLiteral("GROUPID"));
    QVERIFY_THROWS_EXCEPTION(DataError, t->fieldList(QStringLiteral("ID;nope")));
}

void tst_Field::setAsUtf8MatchesSetAsString_data()
{
    // UTF-8 given to a new row's text field goes to storage as it stands; whatever the field, the
    // outcome must be setAsString()'s: the value read before and after the post, its null state,
    // the stored bytes, and the refusal with its message.
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("editing"); // an edit of a stored row instead of a new row

    QTest::newRow("ascii") << FieldType::String << 10 << QStringLiteral("6501010501") << false;
    QTest::newRow("chinese at the size") << FieldType::WideString << 4 << QStringLiteral("张三丰好") << false;
    QTest::newRow("chinese over the size") << FieldType::WideString << 3 << QStringLiteral("张三丰好") << false;
    QTest::newRow("ascii over the size") << FieldType::String << 3 << QStringLiteral("abcd") << false;
    QTest::newRow("four-byte character") << FieldType::WideString << 2 << QStringLiteral("𠀀a") << false;
    QTest::newRow("empty") << FieldType::String << 10 << QString(QLatin1String("")) << false;
    QTest::newRow("memo beyond its size") << FieldType::Memo << 4 << QString(50, QChar(u'长')) << false;
    QTest::newRow("integer field") << FieldType::Integer << 0 << QStringLiteral(" 42 ") << false;
    QTest::newRow("integer field, not a number") << FieldType::Integer << 0 << QStringLiteral("4x") << false;
    QTest::newRow("bytes field") << FieldType::Blob << 0 << QStringLiteral("照片") << false;
    QTest::newRow("edit") << FieldType::WideString << 10 << QStringLiteral("李四") << true;
}

void tst_Field::setAsUtf8MatchesSetAsString()
{
    QFETCH(FieldType, type);
    QFETCH(int, size);
    QFETCH(QString, text);
    QFETCH(bool, editing);

    // Holds everything observable from one run, so the UTF-8 path and the QString path can be
    // compared field by field.
    struct Outcome
    {
        QString error, pending, stored;
        bool pendingNull = true, storedNull = true;
        qsizetype bytes = 0;
    };
    // Builds a fresh table on each call so both runs start from identical storage. When editing is
    // true the row is posted first and reopened with edit(), testing a change to a stored row
    // instead of a new one.
    auto run = [&](bool utf8) {
        MemTable t(QStringLiteral("probe"));
        t.fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
        t.fieldDefs().add(QStringLiteral("F"), type, size);
        t.open();
        t.append();
        t.fieldByName(QStringLiteral("ID"))->setAsInteger(1);
        if (editing) {
            t.post();
            t.edit();
        }
        Field *f = t.fieldByName(QStringLiteral("F"));
        Outcome o;
        // The error is caught and kept instead of rethrown, so post() still runs and a refusal is
        // compared by its message and by what gets stored afterwards.
        try {
            if (utf8)
                f->setAsUtf8(text.toUtf8());
            else
                f->setAsString(text);
        } catch (const DataError &e) {
            o.error = e.message();
        }
        o.pending = f->asString();
        o.pendingNull = f->isNull();
        t.post();
        o.stored = f->asString();
        o.storedNull = f->isNull();
        // storageBytes shows whether the two paths wrote the same amount to storage, not just
        // equal readable values.
        o.bytes = t.storageBytes();
        // The immediately called lambda gives the check a void function to return from; run itself
        // returns an Outcome.
        [&] { KW_CHECK_SANE(t); }();
        return o;
    };
    const Outcome a = run(true);
    const Outcome b = run(false);
    QCOMPARE(a.error, b.error);
    QCOMPARE(a.pending, b.pending);
    QCOMPARE(a.pendingNull, b.pendingNull);
    QCOMPARE(a.stored, b.stored);
    QCOMPARE(a.storedNull, b.storedNull);
    QCOMPARE(a.bytes, b.bytes);
}

void tst_Field::invalidDatesNameTheField_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("invalid date") << FieldType::Date << QVariant(QDate()) << false;
    QTest::addRow("invalid date-time") << FieldType::DateTime << QVariant(QDateTime()) << false;
    QTest::addRow("invalid date-time into a date") << FieldType::Date << QVariant(QDateTime()) << false;
    QTest::addRow("invalid time") << FieldType::Time << QVariant(QTime()) << false;
    QTest::addRow("invalid date-time into a time") << FieldType::Time << QVariant(QDateTime()) << false;
    // QDate reaches about ±2 billion years; milliseconds in 64 bits reach ±292 million.
    QTest::addRow("last date QDate knows") << FieldType::Date << QVariant(QDate::fromJulianDay(784354017364)) << false;
    QTest::addRow("first date QDate knows") << FieldType::DateTime
                                            << QVariant(QDateTime(QDate::fromJulianDay(-784350574879), QTime(0, 0))) << false;
    QTest::addRow("year 200 million") << FieldType::DateTime << QVariant(QDateTime(QDate(200000000, 1, 1), QTime(23, 59, 59, 999)))
                                      << true;
    QTest::addRow("year -200 million") << FieldType::Date << QVariant(QDate(-200000000, 1, 1)) << true;
    QTest::addRow("last millisecond of a day") << FieldType::Time << QVariant(QTime(23, 59, 59, 999)) << true;
}

void tst_Field::invalidDatesNameTheField()
{
    QFETCH(FieldType, type);
    QFETCH(QVariant, input);
    QFETCH(bool, accepted);
    auto t = oneField(type, 0);
    Field *f = t->fieldByName(QStringLiteral("F"));
    if (accepted) {
        f->setValue(input);
        t->post();
        // The expected reading depends on the input: a QDate becomes a date-time at midnight, and
        // a QTime is placed on the fixed base day written here.
        const QDateTime in = input.metaType().id() == QMetaType::QDate ? QDateTime(input.toDate(), QTime(0, 0))
                           : input.metaType().id() == QMetaType::QTime ? QDateTime(QDate(1899, 12, 30), input.toTime())
                                                                       : input.toDateTime();
        QCOMPARE(f->asDateTime(), in);
    } else {
        try {
            f->setValue(input);
            QFAIL("an invalid date was accepted");
        } catch (const DataError &e) {
            QCOMPARE(e.kind(), DataError::Kind::Conversion);
            // The message must name the field as "field 'F'", and the field stays null after the
            // refusal.
            QVERIFY2(e.message().contains(QLatin1String("field 'F'")), qPrintable(e.message()));
        }
        QVERIFY(f->isNull());
    }
    KW_CHECK_SANE(*t);
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_Field)
#include "tst_field.moc"
