// Field presentation: titles and code lists from a structure table, the texts a coded field shows and
// takes, the switches, and what the definitions do when tables re-open or go away. The grid model is
// checked here too, as the place where users see all of it.
#include "DataSetModel.h"
#include "DataSource.h"
#include "TableToolsFixtures.h"
#include "ufieldsinit.h"

#include <QApplication>
#include <QTest>

using kw::data::DataError;
using kw::data::Field;
using kw::data::FieldType;
using kw::tabletools::test::Col;
using kw::tabletools::test::memTable;
using kw::tabletools::test::structureTable;

namespace {

// Code list in the code=text form, entries split by "/;/": codes 1 and 2, each with its text;
// every test that uses it passes "/;/" as the split string.
const QString kSex = QStringLiteral("1=男/;/2=女");
// Sampling code list with codes 0 and 1; the ZT field is an integer, so these codes must also
// convert to integers when a text is typed.
const QString kSampled = QStringLiteral("0=未抽中/;/1=抽中");

// The students of the examples: XB (sex, a coded text), ZT (sampling state, a coded integer), NAME.
std::unique_ptr<TRtcMemDataSetII> students()
{
    // Three rows: the first shows XB "1" and ZT 1, the second XB "2" and ZT 0, and the third holds
    // nulls in XB and ZT, so tests can check how a null shows and what typing into it stores.
    return memTable(QStringLiteral("students"),
                    {{QStringLiteral("XB"), FieldType::String, 4},
                     {QStringLiteral("ZT"), FieldType::Integer},
                     {QStringLiteral("NAME"), FieldType::WideString, 20}},
                    {{QStringLiteral("1"), 1, QStringLiteral("张三")},
                     {QStringLiteral("2"), 0, QStringLiteral("李四")},
                     {QVariant(), QVariant(), QStringLiteral("王五")}});
}

// Display labels in field order; with titles off, or for a field without a definition, the label
// is the field name ("XB", "ZT", "NAME").
QStringList labels(const kw::data::DataSet &t)
{
    QStringList out;
    for (int i = 0; i < t.fieldCount(); ++i)
        out << t.field(i)->displayLabel();
    return out;
}

// What the first row's fields show, in field order.
QStringList shown(kw::data::DataSet &t)
{
    // Moving to the first row is a side effect callers rely on: after last() or appending, shown()
    // still reports row one.
    t.first();
    QStringList out;
    for (int i = 0; i < t.fieldCount(); ++i)
        out << t.field(i)->displayText();
    return out;
}

// Counts a field as hooked only when both the get-text and the set-text hooks are set; one hook
// alone gives false.
bool hooked(const Field *f) { return bool(f->onGetText()) && bool(f->onSetText()); }

} // namespace

// Each slot with a matching _data slot runs once per row added there, with the row's values read
// by QFETCH or QTEST.
class TestFieldsInit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void codeLists_data();
    void codeLists();
    void blankListKeepsMessageTexts();
    void textsShownAndTaken_data();
    void textsShownAndTaken();
    void codeListOfThousandsOfEntries();
    void initshowAppliesTitlesAndTexts();
    void structureEdgeCases_data();
    void structureEdgeCases();
    void missingStructureColumn_data();
    void missingStructureColumn();
    void initshowDoesNothingWithoutOpenTables_data();
    void initshowDoesNothingWithoutOpenTables();
    void switchesFollowAtOnce();
    void reopenedTableIsNeverTouchedThroughOldFields();
    void definitionsOutlivedByFieldsOrTables();
    void fieldByLabel_data();
    void fieldByLabel();
    void setFieldVisableBytag();
    void gridShowsTitlesAndTextsAndStoresCodes();
};

// values holds the codes and keys the texts, in list order; valuesstr and keystr join them with a
// ';' after every entry, so two entries give "1;2;" and no entries give "".
void TestFieldsInit::codeLists_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("split");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("valuesstr");
    QTest::addColumn<QString>("keystr");

    // The split string used by most rows; rows that pass another split string show how it changes
    // the split.
    const QString s = QStringLiteral("/;/");
    QTest::addRow("two entries") << "1=A/;/2=B" << s << QStringList{"1", "2"} << QStringList{"A", "B"} << "1;2;" << "A;B;";
    QTest::addRow("trailing split string") << "1=A/;/2=B/;/" << s << QStringList{"1", "2"} << QStringList{"A", "B"} << "1;2;" << "A;B;";
    // Line breaks split entries even when a split string is given, and a trailing break, like a
    // trailing split string, adds no empty entry.
    QTest::addRow("trailing line break") << "1=A\r\n2=B\r\n" << s << QStringList{"1", "2"} << QStringList{"A", "B"} << "1;2;" << "A;B;";
    // Unlike a trailing split string, an empty entry between two split strings is kept as an empty
    // code with an empty text.
    QTest::addRow("doubled split string: empty entry") << "1=A/;//;/2=B" << s << QStringList{"1", "", "2"}
                                                       << QStringList{"A", "", "B"} << "1;;2;" << "A;;B;";
    QTest::addRow("CR, LF and CR LF mixed") << "1=A\r2=B\n3=C\r\n4=D" << s << QStringList{"1", "2", "3", "4"}
                                            << QStringList{"A", "B", "C", "D"} << "1;2;3;4;" << "A;B;C;D;";
    // Only the first '=' separates code from text, so "1=a=b" gives code "1" and text "a=b".
    QTest::addRow("two = : text keeps the second") << "1=a=b" << s << QStringList{"1"} << QStringList{"a=b"} << "1;" << "a=b;";
    // An entry without '=' still counts, as an empty code with an empty text, keeping the
    // positions of later entries.
    QTest::addRow("no = : empty code and text") << "abc/;/2=B" << s << QStringList{"", "2"} << QStringList{"", "B"} << ";2;" << ";B;";
    QTest::addRow("nothing trimmed") << " 1 = A " << s << QStringList{" 1 "} << QStringList{" A "} << " 1 ;" << " A ;";
    // A list of whitespace only gives no entries at all, while the untrimmed row above keeps
    // spaces inside a real entry.
    QTest::addRow("blank: no codes") << " \t\r\n " << s << QStringList{} << QStringList{} << "" << "";
    // With an empty split string only line breaks split, so "/;/" stays inside the first text:
    // "1=A/;/2=B" becomes code "1", text "A/;/2=B".
    QTest::addRow("empty split string: breaks only") << "1=A/;/2=B\n3=C" << QString() << QStringList{"1", "3"}
                                                     << QStringList{"A/;/2=B", "C"} << "1;3;" << "A/;/2=B;C;";
    QTest::addRow("other split string") << "1=A|2=B" << "|" << QStringList{"1", "2"} << QStringList{"A", "B"} << "1;2;" << "A;B;";
    QTest::addRow("Chinese texts") << "0=未抽中/;/1=抽中" << s << QStringList{"0", "1"} << QStringList{"未抽中", "抽中"}
                                   << "0;1;" << "未抽中;抽中;";
}

void TestFieldsInit::codeLists()
{
    QFETCH(QString, options);
    QFETCH(QString, split);
    // A definition bound to no field still parses its list; it shows that switches start off and
    // afield stays null.
    tfieldDefine def(nullptr, options, QStringLiteral("标题"), split);
    QTEST(def.values(), "values");
    QTEST(def.keys(), "keys");
    QTEST(def.valuesstr(), "valuesstr");
    QTEST(def.keystr(), "keystr");
    QCOMPARE(def.ftitle(), QStringLiteral("标题"));
    QVERIFY(!def.showtitle() && !def.showtext());
    QCOMPARE(def.afield(), nullptr);
}

void TestFieldsInit::blankListKeepsMessageTexts()
{
    auto t = students();
    Field *xb = t->fieldByName(QStringLiteral("XB"));
    // Bound to XB with codes 1 and 2; turning the texts on puts both hooks on the field.
    tfieldDefine def(xb, kSex, QStringLiteral("性别"), QStringLiteral("/;/"));
    def.setShowtext(true);
    QVERIFY(hooked(xb));
    // A rebuild with a blank list drops the codes but keeps the message texts; the hooks go with the
    // next write of the switch, as a load always does.
    def.change(QStringLiteral("  "), QStringLiteral("性别"), QStringLiteral("/;/"));
    QVERIFY(def.values().isEmpty() && def.keys().isEmpty());
    // The joined strings still hold the old codes and texts; they are what the unknown-code and
    // unknown-text messages quote.
    QCOMPARE(def.valuesstr(), QStringLiteral("1;2;"));
    QCOMPARE(def.keystr(), QStringLiteral("男;女;"));
    // Writing the switch again is what removes the hooks, because the list is now empty;
    // afterwards XB shows its raw code "1".
    def.setShowtext(true);
    QVERIFY(!xb->onGetText() && !xb->onSetText());
    QCOMPARE(xb->displayText(), QStringLiteral("1"));
    KW_CHECK_SANE(*t);
}

void TestFieldsInit::textsShownAndTaken_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QString>("typed");
    // A non-empty error of "CONVERSION" stands for a DataError of the conversion kind; any other
    // non-empty text is the expected kw::Error message.
    QTest::addColumn<QVariant>("storedAfter"); // invalid = null
    QTest::addColumn<QString>("error");        // empty = none; the field then keeps its value

    // The type travels as an int because the data column is a plain QVariant-backed int, cast back
    // to FieldType in the test.
    const int str = int(FieldType::String), integer = int(FieldType::Integer);
    const QVariant null;
    QTest::addRow("code shown as text, text stored as code") << kSex << str << QVariant("1") << "男" << "女" << QVariant("2") << "";
    QTest::addRow("integer codes") << kSampled << integer << QVariant(1) << "抽中" << "未抽中" << QVariant(0) << "";
    // Lookups ignore case both ways: stored "A" finds code "a", typed "nO" finds text "No", and
    // the stored code is "b" as the list writes it.
    QTest::addRow("codes and texts ignore case") << "a=Yes/;/b=No" << str << QVariant("A") << "Yes" << "nO" << QVariant("b") << "";
    // With code 1 listed twice, display takes the first text; typing the second text still stores
    // code 1.
    QTest::addRow("first of repeated codes wins") << "1=甲/;/1=乙" << str << QVariant("1") << "甲" << "乙" << QVariant("1") << "";
    // Stored "2" shows "OK", but typed "Ok" matches the first text "ok" ignoring case, so code 1
    // is stored.
    QTest::addRow("first of texts differing in case wins") << "1=ok/;/2=OK" << str << QVariant("2") << "OK" << "Ok" << QVariant("1") << "";
    // An unknown stored code does not fail the display: it shows a message built from valuesstr,
    // and typing a known text still works.
    QTest::addRow("unknown code: message, no error") << kSex << str << QVariant("3") << "错误:3 不在1;2;中" << "男" << QVariant("1") << "";
    // An unknown typed text raises a message built from keystr and leaves the stored code as it
    // was.
    QTest::addRow("unknown text: error, field unchanged") << kSex << str << QVariant("1") << "男" << "未知"
                                                           << QVariant("1") << "错误:未知 不在男;女;中";
    QTest::addRow("text with spaces is another text") << kSex << str << QVariant("2") << "女" << " 男"
                                                       << QVariant("2") << "错误: 男 不在男;女;中";
    QTest::addRow("null shows empty") << kSex << str << null << "" << "男" << QVariant("1") << "";
    QTest::addRow("clearing the text stores null") << kSex << str << QVariant("1") << "男" << "" << null << "";
    QTest::addRow("clearing an integer stores null") << kSampled << integer << QVariant(0) << "未抽中" << "" << null << "";
    QTest::addRow("empty entry: empty code shows empty text") << "1=A/;//;/2=B" << str << QVariant("") << "" << "B" << QVariant("2") << "";
    // The list's only code "x" cannot go into an integer field: stored 5 shows a message quoting
    // "x;", and typing its text fails with a conversion error while 5 stays.
    QTest::addRow("code that the integer field cannot hold") << "x=坏" << integer << QVariant(5) << "错误:5 不在x;中" << "坏"
                                                             << QVariant(5) << "CONVERSION";
}

void TestFieldsInit::textsShownAndTaken()
{
    QFETCH(QString, options);
    QFETCH(int, type);
    QFETCH(QVariant, stored);
    QFETCH(QString, typed);
    QFETCH(QVariant, storedAfter);
    QFETCH(QString, error);

    // One-row table whose single field F has the row's type and width 10, holding the stored
    // value.
    auto t = memTable(QStringLiteral("t"), {{QStringLiteral("F"), FieldType(type), 10}}, {{stored}});
    Field *f = t->fieldByName(QStringLiteral("F"));
    tfieldDefine def(f, options, QStringLiteral("F"), QStringLiteral("/;/"));
    def.setShowtext(true);
    QTEST(f->displayText(), "shownText");
    // The edit text goes through the same hook as the display text, so a grid editor starts from
    // the shown text.
    QTEST(f->text(), "shownText"); // edit text reads the same

    t->edit();
    // When no error is expected, any exception from setText escapes and fails the row.
    if (error.isEmpty()) {
        f->setText(typed);
    } else {
        // DataError is tried first, so a conversion failure is judged by its kind; only other
        // kw::Error exceptions are compared by message.
        try {
            f->setText(typed);
            QFAIL("the text was taken");
        } catch (const DataError &e) {
            QCOMPARE(error, QStringLiteral("CONVERSION"));
            QCOMPARE(e.kind(), DataError::Kind::Conversion);
        } catch (const kw::Error &e) {
            QCOMPARE(e.message(), error);
        }
    }
    // Posting after a refused text stores the unchanged value, which is what the checks below
    // expect.
    t->post();
    KW_CHECK_SANE(*t);
    // Comparing through asString lets one column check both integer and string fields, e.g.
    // QVariant(0) becomes "0".
    if (!storedAfter.isValid()) {
        QVERIFY(f->isNull());
    } else {
        QVERIFY(!f->isNull());
        QCOMPARE(f->asString(), storedAfter.toString());
    }
}

void TestFieldsInit::codeListOfThousandsOfEntries()
{
    QStringList entries;
    // 5000 entries "0=第0项" up to "4999=第4999项"; the same argument fills both %1 places.
    for (int i = 0; i < 5000; ++i)
        entries << QStringLiteral("%1=第%1项").arg(i);
    auto t = memTable(QStringLiteral("t"), {{QStringLiteral("F"), FieldType::Integer}}, {{4999}});
    Field *f = t->fieldByName(QStringLiteral("F"));
    // Entries are joined with CR LF, which splits them even though the split string is "/;/".
    tfieldDefine def(f, entries.join(QStringLiteral("\r\n")), QStringLiteral("F"), QStringLiteral("/;/"));
    def.setShowtext(true);
    QCOMPARE(def.values().size(), 5000);
    // The last entry is found when displaying, and the 18th when typing, so lookups reach every
    // part of a long list.
    QCOMPARE(f->displayText(), QStringLiteral("第4999项"));
    t->edit();
    f->setText(QStringLiteral("第17项"));
    t->post();
    QCOMPARE(f->asInteger(), 17);
}

void TestFieldsInit::initshowAppliesTitlesAndTexts()
{
    auto t = students();
    // Structure rows are (field name, title, code list); NAME has a title but an empty list.
    auto stru = structureTable({{"XB", "性别", kSex}, {"ZT", "抽样状态", kSampled}, {"NAME", "姓名", ""}});
    t->setTbstru(stru.get());
    t->setShowtitle(true);
    t->setShowtext(true);
    // initshow reads the structure table set by setTbstru and applies titles and texts according
    // to both switches written before it.
    t->initshow();
    KW_CHECK_SANE(*t);
    QCOMPARE(labels(*t), (QStringList{"性别", "抽样状态", "姓名"}));
    QCOMPARE(shown(*t), (QStringList{"男", "抽中", "张三"}));
    // A definition with no codes leaves its field without hooks even with texts on.
    QVERIFY(!hooked(t->fieldByName(QStringLiteral("NAME")))); // no codes, no hooks
    // One definition per structure row, and the definitions remember both tables.
    QCOMPARE(t->fieldsinit().count(), 3);
    QCOMPARE(t->fieldsinit().ftb(), t.get());
    QCOMPARE(t->fieldsinit().ftbstru(), stru.get());

    // Loading the same structure again leaves everything as it was.
    t->initshow();
    KW_CHECK_SANE(*t);
    QCOMPARE(labels(*t), (QStringList{"性别", "抽样状态", "姓名"}));
    QCOMPARE(shown(*t), (QStringList{"男", "抽中", "张三"}));
    QCOMPARE(t->fieldsinit().count(), 3);

    // The third row holds nulls: they show as empty texts.
    t->last();
    // shown() reads the first row, so last() is used here to reach the row of nulls.
    QCOMPARE(t->fieldByName(QStringLiteral("XB"))->displayText(), QString());
    QCOMPARE(t->fieldByName(QStringLiteral("ZT"))->displayText(), QString());
}

void TestFieldsInit::structureEdgeCases_data()
{
    // Rows are the structure table's rows; definitions is how many definitions the load keeps.
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("shownFirstRow");
    QTest::addColumn<int>("definitions");

    // NAME has no structure row, so its label stays its field name.
    QTest::addRow("field names matched without regard to case")
        << QList<QStringList>{{"xb", "性别", kSex}, {"Zt", "抽样状态", kSampled}}
        << QStringList{"性别", "抽样状态", "NAME"} << QStringList{"男", "抽中", "张三"} << 2;
    // Rows for KH and BZ still become definitions, so the count is 3, but no field shows them; ZT,
    // without a row, shows raw 1.
    QTest::addRow("rows for fields the table lacks are kept without effect")
        << QList<QStringList>{{"KH", "考号", ""}, {"XB", "性别", kSex}, {"BZ", "备注", "1=随班就读"}}
        << QStringList{"性别", "ZT", "NAME"} << QStringList{"男", "1", "张三"} << 3;
    // Two rows for XB in different case give one definition; the later title and list apply, so
    // code 1 shows "M".
    QTest::addRow("duplicate rows: one definition, the last row wins")
        << QList<QStringList>{{"XB", "性别", kSex}, {"xb", "学生性别", "1=M/;/2=F"}}
        << QStringList{"学生性别", "ZT", "NAME"} << QStringList{"M", "1", "张三"} << 1;
    // The later row's empty list replaces the codes, so XB shows its raw "1" though texts are on.
    QTest::addRow("a later blank list takes the hooks off")
        << QList<QStringList>{{"XB", "性别", kSex}, {"XB", "性别", ""}}
        << QStringList{"性别", "ZT", "NAME"} << QStringList{"1", "1", "张三"} << 1;
    // An empty title leaves the label as the field name, while the code list still applies.
    QTest::addRow("empty title")
        << QList<QStringList>{{"XB", "", kSex}}
        << QStringList{"XB", "ZT", "NAME"} << QStringList{"男", "1", "张三"} << 1;
    // Code 1 is not in a list holding only 7, so ZT shows the unknown-code message quoting "7;".
    QTest::addRow("code list that only names unknown codes")
        << QList<QStringList>{{"ZT", "抽样状态", "7=七"}}
        << QStringList{"XB", "抽样状态", "NAME"} << QStringList{"1", "错误:1 不在7;中", "张三"} << 1;
    QTest::addRow("empty structure table") << QList<QStringList>{} << QStringList{"XB", "ZT", "NAME"}
                                           << QStringList{"1", "1", "张三"} << 0;
}

void TestFieldsInit::structureEdgeCases()
{
    QFETCH(QList<QStringList>, rows);
    auto t = students();
    auto stru = structureTable(rows);
    t->setTbstru(stru.get());
    t->setShowtitle(true);
    t->setShowtext(true);
    t->initshow();
    KW_CHECK_SANE(*t);
    KW_CHECK_SANE(*stru);
    QTEST(labels(*t), "labels");
    QTEST(shown(*t), "shownFirstRow");
    QTEST(t->fieldsinit().count(), "definitions");
    // The cursor of the structure table is left past its last row, so callers must not assume its
    // position after a load.
    QVERIFY(stru->eof()); // the load walked the structure table to its end
}

void TestFieldsInit::missingStructureColumn_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addRow("fdname") << "fdname";
    QTest::addRow("fdcname") << "fdcname";
    QTest::addRow("options") << "options";
}

void TestFieldsInit::missingStructureColumn()
{
    QFETCH(QString, missing);
    QList<Col> cols;
    QVariantList row;
    // Columns and row values are built in the same loop, skipping the missing column, so each
    // value stays in step with its column.
    for (const QString &name : {QStringLiteral("fdname"), QStringLiteral("fdcname"), QStringLiteral("options")}) {
        if (name == missing)
            continue;
        cols << Col{name, FieldType::WideString, 50};
        row << (name == QLatin1String("fdname") ? QStringLiteral("XB") : name == QLatin1String("fdcname") ? QStringLiteral("性别") : kSex);
    }
    auto stru = memTable(QStringLiteral("stru"), cols, {row});
    auto t = students();
    t->setTbstru(stru.get());
    t->setShowtitle(true);
    t->setShowtext(true);
    // A load that finds a column missing must raise FieldNotFound and name that column in its
    // message.
    try {
        t->initshow();
        QFAIL("a structure table without a column was loaded");
    } catch (const DataError &e) {
        QCOMPARE(e.kind(), DataError::Kind::FieldNotFound);
        QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
    }
    // Nothing was applied.
    QCOMPARE(labels(*t), (QStringList{"XB", "ZT", "NAME"}));
    QCOMPARE(shown(*t), (QStringList{"1", "1", "张三"}));
    QCOMPARE(t->fieldsinit().count(), 0);
    KW_CHECK_SANE(*t);

    // Without rows there is no row to read a column of: the load does nothing and raises nothing.
    stru->first();
    stru->deleteRecord();
    t->initshow();
    KW_CHECK_SANE(*t);
}

void TestFieldsInit::initshowDoesNothingWithoutOpenTables_data()
{
    QTest::addColumn<QString>("what");
    QTest::addRow("no structure table") << "none";
    QTest::addRow("structure table closed") << "stru closed";
    QTest::addRow("table closed") << "table closed";
}

void TestFieldsInit::initshowDoesNothingWithoutOpenTables()
{
    QFETCH(QString, what);
    auto t = students();
    auto stru = structureTable({{"XB", "性别", kSex}});
    t->setShowtitle(true);
    t->setShowtext(true);
    // The three rows leave out the structure table, close it, or close the students table; each
    // time the load keeps no definition and records no table.
    if (what != QLatin1String("none"))
        t->setTbstru(stru.get());
    if (what == QLatin1String("stru closed"))
        stru->close();
    if (what == QLatin1String("table closed"))
        t->close();
    t->initshow();
    QCOMPARE(t->fieldsinit().count(), 0);
    QCOMPARE(t->fieldsinit().ftb(), nullptr);
    // shown() moves to the first row, which is only possible while the table is open.
    if (t->active())
        QCOMPARE(shown(*t), (QStringList{"1", "1", "张三"}));
    KW_CHECK_SANE(*t);
}

void TestFieldsInit::switchesFollowAtOnce()
{
    auto t = students();
    auto stru = structureTable({{"XB", "性别", kSex}, {"ZT", "抽样状态", kSampled}});
    t->setTbstru(stru.get());
    // Definitions are loaded with both switches off; the switch writes below then apply at once
    // without another load.
    t->initshow(); // both switches off: definitions loaded, nothing shown differently
    KW_CHECK_SANE(*t);
    QCOMPARE(labels(*t), (QStringList{"XB", "ZT", "NAME"}));
    QCOMPARE(shown(*t), (QStringList{"1", "1", "张三"}));

    t->setShowtitle(true);
    QCOMPARE(labels(*t), (QStringList{"性别", "抽样状态", "NAME"}));
    t->setShowtext(true);
    QCOMPARE(shown(*t), (QStringList{"男", "抽中", "张三"}));
    t->setShowtitle(false);
    QCOMPARE(labels(*t), (QStringList{"XB", "ZT", "NAME"}));
    t->setShowtitle(true);
    QCOMPARE(labels(*t), (QStringList{"性别", "抽样状态", "NAME"}));
    t->setShowtext(false);
    QCOMPARE(shown(*t), (QStringList{"1", "1", "张三"}));
    // Turning texts off takes the hooks off, not only the display.
    QVERIFY(!hooked(t->fieldByName(QStringLiteral("XB"))));
    KW_CHECK_SANE(*t);

    // A new split string waits for the next load.
    t->setShowtext(true);
    stru->first();
    stru->edit();
    stru->fieldByName(QStringLiteral("options"))->setAsString(QStringLiteral("1=M|2=F"));
    stru->post();
    // Setting the split string does not re-split lists already loaded: the texts stay until the
    // next load.
    t->setSplitstr(QStringLiteral("|"));
    QCOMPARE(shown(*t), (QStringList{"男", "抽中", "张三"}));
    t->initshow();
    // The new split string applies to every list: the sampling list is now one entry.
    QCOMPARE(shown(*t), (QStringList{"M", "错误:1 不在0;中", "张三"}));
    KW_CHECK_SANE(*t);
}

void TestFieldsInit::reopenedTableIsNeverTouchedThroughOldFields()
{
    // Each opening rebuilds the field objects; a definition bound to the old ones must bind again by
    // name (AddressSanitizer reports any use of a discarded field).
    auto t = students();
    auto stru = structureTable({{"XB", "性别", kSex}, {"KH", "考号", ""}});
    t->setTbstru(stru.get());
    t->setShowtitle(true);
    t->setShowtext(true);
    t->initshow();
    QCOMPARE(shown(*t), (QStringList{"男", "1", "张三"}));

    // While closed there are no fields: switch writes must not reach the old field objects, and
    // the XB definition's field becomes null.
    t->close();
    t->setShowtitle(false); // no field to write to: nothing happens
    t->setShowtext(false);
    t->setShowtext(true);
    KW_CHECK_SANE(*t);
    // find() matches the definition by name ignoring case, as "xb" finds the XB definition.
    QCOMPARE(t->fieldsinit().find(QStringLiteral("xb"))->afield(), nullptr);

    t->open();
    KW_CHECK_SANE(*t);
    // Switches written after the opening reach the new field objects.
    t->setShowtext(true);
    t->setShowtitle(true);
    QCOMPARE(shown(*t), (QStringList{"男", "1", "张三"}));
    QCOMPARE(labels(*t), (QStringList{"性别", "ZT", "NAME"}));
    QCOMPARE(t->fieldsinit().find(QStringLiteral("XB"))->afield(), t->fieldByName(QStringLiteral("XB")));

    // A table that now has the field a definition was waiting for: the next load binds it.
    t->close();
    // The table is rebuilt with a KH field and one row appended; the definition for KH loaded
    // earlier had no field until now.
    t->fieldDefs().add(QStringLiteral("KH"), FieldType::String, 10);
    t->createTable();
    t->open();
    t->append();
    t->fieldByName(QStringLiteral("KH"))->setAsString(QStringLiteral("250001"));
    t->post();
    // Reloading binds KH to its title and keeps the count at 2, so a reload does not duplicate
    // definitions.
    t->initshow();
    KW_CHECK_SANE(*t);
    QCOMPARE(t->fieldByName(QStringLiteral("KH"))->displayLabel(), QStringLiteral("考号"));
    QCOMPARE(t->fieldsinit().count(), 2);
}

void TestFieldsInit::definitionsOutlivedByFieldsOrTables()
{
    // Definitions that go first: hooks left behind show and take the plain value.
    auto t = students();
    auto stru = structureTable({{"XB", "性别", kSex}});
    Field::GetTextHook leftBehind;
    {
        // A standalone definition set over the students table; leaving the block destroys it.
        Tfieldsinit defs;
        defs.setSplitchar(QStringLiteral("/;/"));
        defs.setShowtext(true);
        defs.initstru(*stru, *t);
        QVERIFY(defs.checkSanity().isEmpty());
        QCOMPARE(t->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("男"));
        // The get-text hook is saved to show later what such a hook does after its definition is
        // gone.
        leftBehind = t->fieldByName(QStringLiteral("XB"))->onGetText();
    }
    Field *xb = t->fieldByName(QStringLiteral("XB"));
    // Only the get-text hook is put back; the set-text below runs without a hook and stores the
    // typed "2" as it is.
    QVERIFY(!xb->onGetText()); // the definition took its hooks along
    xb->setOnGetText(leftBehind);
    QCOMPARE(xb->displayText(), QStringLiteral("1"));
    t->edit();
    xb->setText(QStringLiteral("2"));
    t->post();
    QCOMPARE(xb->asString(), QStringLiteral("2"));
    // The hook is cleared before the sanity check so no leftover hook remains on the field.
    xb->setOnGetText({});
    KW_CHECK_SANE(*t);

    // Tables that go first: the definitions forget them.
    Tfieldsinit defs;
    defs.setShowtext(true);
    defs.setSplitchar(QStringLiteral("/;/"));
    {
        auto other = students();
        auto otherStru = structureTable({{"XB", "性别", kSex}});
        defs.initstru(*otherStru, *other);
        QVERIFY(defs.find(QStringLiteral("XB"))->afield());
    }
    QCOMPARE(defs.ftb(), nullptr);
    QCOMPARE(defs.ftbstru(), nullptr);
    QCOMPARE(defs.find(QStringLiteral("XB"))->afield(), nullptr);
    // Writing switches with no table left must not touch anything, and the set must still pass its
    // sanity check.
    defs.setShowtitle(true);
    defs.setShowtext(false);
    QVERIFY(defs.checkSanity().isEmpty());
}

void TestFieldsInit::fieldByLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field"); // empty = none
    // Titles match first; ASCII letters compare without case, other letters exactly; an unlabelled
    // field is found by name, a labelled one only by its label; the first of equal labels wins.
    QTest::addRow("title") << "性别" << "XB";
    QTest::addRow("ASCII letters ignore case") << "student no." << "KH";
    QTest::addRow("unlabelled field by its name") << "name" << "NAME";
    QTest::addRow("name of a labelled field does not match") << "XB" << "";
    QTest::addRow("other letters compare exactly") << "ÉCOLE" << "";
    QTest::addRow("exact other letters") << "école" << "SCHOOL";
    QTest::addRow("no such label") << "班级" << "";
    QTest::addRow("first of two equal labels") << "备注" << "BZ1";
}

void TestFieldsInit::fieldByLabel()
{
    QFETCH(QString, label);
    QFETCH(QString, field);
    // Six fields given only by name; five get labels, NAME keeps none.
    auto t = memTable(QStringLiteral("t"), {{"XB"}, {"KH"}, {"NAME"}, {"SCHOOL"}, {"BZ1"}, {"BZ2"}});
    t->fieldByName(QStringLiteral("XB"))->setDisplayLabel(QStringLiteral("性别"));
    t->fieldByName(QStringLiteral("KH"))->setDisplayLabel(QStringLiteral("Student No."));
    t->fieldByName(QStringLiteral("SCHOOL"))->setDisplayLabel(QStringLiteral("école"));
    t->fieldByName(QStringLiteral("BZ1"))->setDisplayLabel(QStringLiteral("备注"));
    t->fieldByName(QStringLiteral("BZ2"))->setDisplayLabel(QStringLiteral("备注"));
    Field *found = t->fieldByLabel(label);
    if (field.isEmpty())
        QCOMPARE(found, nullptr);
    else
        QCOMPARE(found, t->fieldByName(field));
}

void TestFieldsInit::setFieldVisableBytag()
{
    auto t = students();
    // Fields carry tag 0 unless set, so NAME, left untagged, is reached by tag 0.
    t->fieldByName(QStringLiteral("XB"))->setTag(2);
    t->fieldByName(QStringLiteral("ZT"))->setTag(2);
    // NAME starts hidden so that hiding tag 2 can be told apart from hiding every field.
    t->fieldByName(QStringLiteral("NAME"))->setVisible(false);
    const auto visible = [&] {
        QList<bool> v;
        for (int i = 0; i < t->fieldCount(); ++i)
            v << t->field(i)->visible();
        return v;
    };
    // Only fields whose tag equals the given one change visibility; a tag no field carries changes
    // nothing.
    t->setFieldVisableBytag(2, false);
    QCOMPARE(visible(), (QList<bool>{false, false, false}));
    t->setFieldVisableBytag(0, true); // NAME carries tag 0
    QCOMPARE(visible(), (QList<bool>{false, false, true}));
    t->setFieldVisableBytag(9, false); // no field carries it
    QCOMPARE(visible(), (QList<bool>{false, false, true}));
    t->setFieldVisableBytag(2, true);
    QCOMPARE(visible(), (QList<bool>{true, true, true}));
    KW_CHECK_SANE(*t);
}

void TestFieldsInit::gridShowsTitlesAndTextsAndStoresCodes()
{
    auto t = students();
    auto stru = structureTable({{"XB", "性别", kSex}, {"ZT", "抽样状态", kSampled}, {"NAME", "姓名", ""}});
    // The model is attached before the load, so headers and cells below show the titles and texts
    // applied afterwards.
    kw::data::DataSource source(t.get());
    kw::ui::DataSetModel model;
    QStringList errors;
    // Texts the grid rejects go to this handler instead of raising, and are collected for the
    // check below.
    model.setErrorHandler([&](const QString &message) { errors << message; });
    model.setDataSource(&source);
    t->setTbstru(stru.get());
    t->setShowtitle(true);
    t->setShowtext(true);
    t->initshow();

    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("性别"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("抽样状态"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("男"));
    QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("未抽中"));
    // The edit role gives the text too, so an editor opens on "未抽中" rather than on code 0.
    QCOMPARE(model.data(model.index(1, 1), Qt::EditRole).toString(), QStringLiteral("未抽中"));
    QCOMPARE(model.data(model.index(2, 0)).toString(), QString());

    // Typing a text stores its code.
    QVERIFY(model.setData(model.index(1, 1), QStringLiteral("抽中")));
    QVERIFY(model.setData(model.index(2, 0), QStringLiteral("女")));
    KW_CHECK_SANE(*t);
    QCOMPARE(kw::tabletools::test::column(*t, QStringLiteral("ZT")), (QStringList{"1", "1", "<null>"}));
    QCOMPARE(kw::tabletools::test::column(*t, QStringLiteral("XB")), (QStringList{"1", "2", "2"}));
    QCOMPARE(model.data(model.index(2, 0)).toString(), QStringLiteral("女"));

    // A text that is not in the list: the grid hears the message and the row keeps its code.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("其他")));
    QCOMPARE(errors, QStringList{QStringLiteral("错误:其他 不在男;女;中")});
    QCOMPARE(kw::tabletools::test::column(*t, QStringLiteral("XB")), (QStringList{"1", "2", "2"}));

    // Clearing the cell stores null.
    QVERIFY(model.setData(model.index(0, 1), QString()));
    QCOMPARE(kw::tabletools::test::column(*t, QStringLiteral("ZT")), (QStringList{"<null>", "1", "<null>"}));

    // Switching the texts off shows the codes again.
    t->setShowtext(false);
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("2"));
    KW_CHECK_SANE(*t);
}

// Runs every private slot of TestFieldsInit, each data-driven one once per data row.
QTEST_MAIN(TestFieldsInit)
#include "tst_fieldsinit.moc"
