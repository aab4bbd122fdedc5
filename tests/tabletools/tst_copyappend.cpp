// Copy and append between tables held in memory: structure taking, copy and constant lists, identities,
// the texts of coded columns, the lifetime of a copy's texts, and the errors that stop part-way.
#include "TableToolsFixtures.h"
#include "ufieldsinit.h"

#include <QRegularExpression>
#include <QTest>

using kw::data::DataError;
using kw::data::DataSetState;
using kw::data::Field;
using kw::data::FieldKind;
using kw::data::FieldType;
using kw::data::MemTable;
using kw::tabletools::test::column;
using kw::tabletools::test::memTable;
using kw::tabletools::test::structureTable;

namespace {

// Twenty-four lowercase hex digits; the source's own ids also match, so tests that must tell fresh
// ids from copied ones check the prefix as well.
const QRegularExpression kObjectId(QStringLiteral("^[0-9a-f]{24}$"));

// The source of most cases: three students with identities, a sex code and a score.
std::unique_ptr<TRtcMemDataSetII> source()
{
    // Row two has a null SCORE, which later cases rely on: it arrives as null or as text depending
    // on the call.
    auto t = memTable(QStringLiteral("src"),
                      {{QStringLiteral("_id"), FieldType::String, 24},
                       {QStringLiteral("NAME"), FieldType::WideString, 20},
                       {QStringLiteral("XB"), FieldType::String, 4},
                       {QStringLiteral("SCORE"), FieldType::Integer}},
                      {{QStringLiteral("a00000000000000000000001"), QStringLiteral("张三"), QStringLiteral("1"), 90},
                       {QStringLiteral("a00000000000000000000002"), QStringLiteral("李四"), QStringLiteral("2"), QVariant()},
                       {QStringLiteral("a00000000000000000000003"), QStringLiteral("王五"), QStringLiteral("1"), 60}});
    t->fieldByName(QStringLiteral("NAME"))->setDisplayLabel(QStringLiteral("姓名"));
    // The tag 3 is checked later to travel into a copyTb copy.
    t->fieldByName(QStringLiteral("XB"))->setTag(3);
    return t;
}

// An open target with one row of its own: an identity, NAME, a NOTE the source lacks, SCORE as text.
std::unique_ptr<TRtcMemDataSetII> target()
{
    // SCORE is text here, so integer source scores arrive converted, as "90"; _ID differs in case
    // from the source's _id.
    return memTable(QStringLiteral("dst"),
                    {{QStringLiteral("_ID"), FieldType::String, 24},
                     {QStringLiteral("NAME"), FieldType::WideString, 20},
                     {QStringLiteral("NOTE"), FieldType::WideString, 20},
                     {QStringLiteral("SCORE"), FieldType::String, 10}},
                    {{QStringLiteral("b00000000000000000000001"), QStringLiteral("旧"), QStringLiteral("留"), QStringLiteral("1")}});
}

// Fields in index order, so comparisons also check the order of the structure.
QStringList fieldNames(const kw::data::DataSet &t)
{
    QStringList out;
    for (int i = 0; i < t.fieldCount(); ++i)
        out << t.field(i)->fieldName();
    return out;
}

} // namespace

class TestCopyAppend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appendFromClosedSourceChangesNothing();
    void appendTakesTheStructureWhenNeeded();
    void appendIntoAnOpenTable_data();
    void appendIntoAnOpenTable();
    void identityIsSkippedWhateverItsCase_data();
    void identityIsSkippedWhateverItsCase();
    void appendFromAnEmptySource();
    void constantWithoutNameWhenTakingTheStructure();
    void errorsStopPartWay_data();
    void errorsStopPartWay();
    void appenFromTableFields();
    void copyFromDatasetCopiesTexts();
    void copyFromDatasetErrors();
    void copyTbKeepsOrderLabelsTagsAndTexts();
    void copyTbErrorsAndEmptyLists_data();
    void copyTbErrorsAndEmptyLists();
    void copyTbTextsOutliveTheSource();
    void removeall();
};

// A closed source is refused before anything changes: the target keeps its one row and stays in
// Browse.
void TestCopyAppend::appendFromClosedSourceChangesNothing()
{
    auto src = source();
    src->close();
    auto dst = target();
    try {
        dst->appenFromTable(*src, QString(), QString());
        QFAIL("appended from a closed table");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("要复制的源表未打开"));
    }
    QCOMPARE(column(*dst, QStringLiteral("NAME")), QStringList{"旧"});
    QCOMPARE(dst->state(), DataSetState::Browse);
    KW_CHECK_SANE(*dst);

    // A target with no fields stays inactive and fieldless, so the check comes before the
    // structure is taken.
    TRtcMemDataSetII empty;
    QVERIFY_THROWS_EXCEPTION(kw::Error, empty.appenFromTable(*src, QString(), QString()));
    QVERIFY(!empty.active());
    QCOMPARE(empty.fieldCount(), 0);
}

void TestCopyAppend::appendTakesTheStructureWhenNeeded()
{
    // Any data set is a source: here a plain memory table with a lookup field.
    MemTable classes(QStringLiteral("classes"));
    // The lookup table for CLASS below: CID 1 and 2 each have a class name.
    classes.fieldDefs().add(QStringLiteral("CID"), FieldType::Integer);
    classes.fieldDefs().add(QStringLiteral("CNAME"), FieldType::WideString, 20);
    classes.createTable();
    classes.open();
    for (const auto &[id, name] : {std::pair{1, "一班"}, std::pair{2, "二班"}}) {
        classes.append();
        classes.fieldByName(QStringLiteral("CID"))->setAsInteger(id);
        classes.fieldByName(QStringLiteral("CNAME"))->setAsString(QString::fromUtf8(name));
        classes.post();
    }
    MemTable src(QStringLiteral("src"));
    src.fieldDefs().add(QStringLiteral("_id"), FieldType::String, 24);
    // The fourth argument makes NAME required, checked on the target below.
    src.fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20, true);
    src.fieldDefs().add(QStringLiteral("CID"), FieldType::Integer);
    // A lookup field made by code resolves CNAME from classes through the CID key, so classes must
    // outlive src.
    Field *lookup = src.addField(QStringLiteral("CLASS"), FieldType::WideString, 20, FieldKind::Lookup);
    kw::data::FieldAttributes attr = lookup->attributes();
    attr.keyFields = QStringLiteral("CID");
    attr.lookupKeyFields = QStringLiteral("CID");
    attr.lookupResultField = QStringLiteral("CNAME");
    attr.displayLabel = QStringLiteral("班级");
    lookup->setAttributes(attr);
    lookup->setLookupDataSet(&classes);
    src.createTable();
    src.open();
    src.fieldByName(QStringLiteral("NAME"))->setDisplayLabel(QStringLiteral("姓名"));
    src.fieldByName(QStringLiteral("NAME"))->setTag(5);
    for (const auto &[id, name, cid] : {std::tuple{"s1", "张三", 2}, std::tuple{"s2", "李四", 1}}) {
        src.append();
        src.fieldByName(QStringLiteral("_id"))->setAsString(QString::fromUtf8(id));
        src.fieldByName(QStringLiteral("NAME"))->setAsString(QString::fromUtf8(name));
        src.fieldByName(QStringLiteral("CID"))->setAsInteger(cid);
        src.post();
    }

    TRtcMemDataSetII dst;
    // An inactive target takes the source's structure; the "name" constant matches NAME without
    // regard to case and adds no field, while prj and Flag become new fields.
    dst.appenFromTable(src, QString(), QStringLiteral("prj=P1;name=覆盖;Flag=是"));
    KW_CHECK_SANE(dst);
    QVERIFY(dst.active());
    // The source's fields in the source's order (its lookup field, made by code, comes first), then
    // the constants' new fields.
    QCOMPARE(fieldNames(dst), fieldNames(src) + (QStringList{"prj", "Flag"}));
    QCOMPARE(fieldNames(src), (QStringList{QStringLiteral("CLASS"), QStringLiteral("_id"), QStringLiteral("NAME"), QStringLiteral("CID")}));
    QCOMPARE(dst.fieldByName(QStringLiteral("prj"))->dataType(), FieldType::String);
    // A constant's new field is text of size 100 and never required.
    QCOMPARE(dst.fieldByName(QStringLiteral("prj"))->size(), 100);
    QVERIFY(!dst.fieldByName(QStringLiteral("prj"))->required());
    QVERIFY(dst.fieldByName(QStringLiteral("NAME"))->required());
    QCOMPARE(dst.fieldByName(QStringLiteral("NAME"))->displayLabel(), QStringLiteral("姓名"));
    QCOMPARE(dst.fieldByName(QStringLiteral("NAME"))->tag(), 5);
    QCOMPARE(dst.fieldByName(QStringLiteral("CLASS"))->kind(), FieldKind::Lookup);
    // The constant for "name" is applied last and wins over the copied value.
    QCOMPARE(column(dst, QStringLiteral("NAME")), (QStringList{"覆盖", "覆盖"}));
    // CLASS stays a lookup in the target, so its values come from classes again: CID 2 then 1.
    QCOMPARE(column(dst, QStringLiteral("CLASS")), (QStringList{"二班", "一班"}));
    QCOMPARE(column(dst, QStringLiteral("prj")), (QStringList{"P1", "P1"}));
    QCOMPARE(column(dst, QStringLiteral("Flag")), (QStringList{"是", "是"}));
    // New rows get identities of their own.
    for (const QString &id : column(dst, QStringLiteral("_id")))
        QVERIFY2(kObjectId.match(id).hasMatch(), qPrintable(id));
    // Appending walks the source to its end and leaves it there.
    QVERIFY(src.eof());
}

void TestCopyAppend::appendIntoAnOpenTable_data()
{
    QTest::addColumn<QString>("copyfields");
    QTest::addColumn<QString>("constants");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QStringList>("scores");

    const QStringList oldRow{"旧"};
    // Without a copy list, same-named fields are copied; NOTE has no source field and stays null.
    QTest::addRow("same-named fields, others ignored")
        << "" << "" << QStringList{"旧", "张三", "李四", "王五"} << QStringList{"留", "<null>", "<null>", "<null>"}
        << QStringList{"1", "90", "<null>", "60"};
    // Semicolons and line breaks alone give an empty list, which behaves as no list.
    QTest::addRow("copy list of separators only is empty")
        << ";;\r\n;" << "" << QStringList{"旧", "张三", "李四", "王五"} << QStringList{"留", "<null>", "<null>", "<null>"}
        << QStringList{"1", "90", "<null>", "60"};
    // Each entry is target=source; "score" finds SCORE regardless of case and takes the XB codes,
    // while unlisted NAME stays null.
    QTest::addRow("copy list: dst=src pairs only")
        << "NOTE=NAME;score=XB" << "" << QStringList{"旧", "<null>", "<null>", "<null>"}
        << QStringList{"留", "张三", "李四", "王五"} << QStringList{"1", "1", "2", "1"};
    // NOTE=NOPE has no source field and NOPE=NAME no target field, so only NAME=NAME copies; SCORE
    // is unlisted and stays null.
    QTest::addRow("missing names on either side are skipped")
        << "NOTE=NOPE;NOPE=NAME;NAME=NAME" << "" << QStringList{"旧", "张三", "李四", "王五"}
        << QStringList{"留", "<null>", "<null>", "<null>"} << QStringList{"1", "<null>", "<null>", "<null>"};
    // The spaces stay part of the names, so "NOTE " and " NAME" match no field.
    QTest::addRow("spaces around = name no field")
        << "NOTE = NAME;NAME=NAME" << "" << QStringList{"旧", "张三", "李四", "王五"}
        << QStringList{"留", "<null>", "<null>", "<null>"} << QStringList{"1", "<null>", "<null>", "<null>"};
    // An open target gains no fields from constants; a name it lacks is skipped.
    QTest::addRow("constants: case ignored, unknown names ignored, no field added")
        << "" << "note=补录;NOPE=x" << QStringList{"旧", "张三", "李四", "王五"} << QStringList{"留", "补录", "补录", "补录"}
        << QStringList{"1", "90", "<null>", "60"};
    QTest::addRow("constant wins over a copied value")
        << "NOTE=NAME" << "NOTE=常量" << QStringList{"旧", "<null>", "<null>", "<null>"}
        << QStringList{"留", "常量", "常量", "常量"} << QStringList{"1", "<null>", "<null>", "<null>"};
    // An open target ignores an entry without "="; a target taking the structure rejects it
    // instead.
    QTest::addRow("constant without = sets nothing")
        << "" << "NOTE" << QStringList{"旧", "张三", "李四", "王五"} << QStringList{"留", "<null>", "<null>", "<null>"}
        << QStringList{"1", "90", "<null>", "60"};
    // Only the first "=" splits name from value.
    QTest::addRow("constant value keeps its second =")
        << "" << "NOTE=a=b" << QStringList{"旧", "张三", "李四", "王五"} << QStringList{"留", "a=b", "a=b", "a=b"}
        << QStringList{"1", "90", "<null>", "60"};
}

void TestCopyAppend::appendIntoAnOpenTable()
{
    QFETCH(QString, copyfields);
    QFETCH(QString, constants);
    auto src = source();
    auto dst = target();
    dst->appenFromTable(*src, copyfields, constants);
    KW_CHECK_SANE(*dst);
    QCOMPARE(fieldNames(*dst), (QStringList{"_ID", "NAME", "NOTE", "SCORE"}));
    // One own row plus three appended rows puts the cursor on record 4.
    QCOMPARE(dst->recNo(), 4); // on the last appended row
    QVERIFY(src->eof());
    QTEST(column(*dst, QStringLiteral("NAME")), "names");
    QTEST(column(*dst, QStringLiteral("NOTE")), "notes");
    QTEST(column(*dst, QStringLiteral("SCORE")), "scores");
    // The table's own row is untouched; appended rows carry fresh identities, never the source's.
    const QStringList ids = column(*dst, QStringLiteral("_ID"));
    QCOMPARE(ids.first(), QStringLiteral("b00000000000000000000001"));
    for (const QString &id : ids.mid(1)) {
        QVERIFY2(kObjectId.match(id).hasMatch(), qPrintable(id));
        // Fresh ids also fit the pattern, so the source's prefix is what tells them apart.
        QVERIFY(!id.startsWith(QLatin1Char('a')) || !id.startsWith(QStringLiteral("a0000000")));
    }
}

void TestCopyAppend::identityIsSkippedWhateverItsCase_data()
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("copyfields");
    QTest::addColumn<bool>("copied");
    // Without a copy list, the identity field is skipped whatever the case of its name.
    QTest::addRow("_id, no copy list") << "_id" << "" << false;
    QTest::addRow("_ID, no copy list") << "_ID" << "" << false;
    QTest::addRow("_Id, no copy list") << "_Id" << "" << false;
    // Listed explicitly, the source id is copied verbatim; it still matches the pattern.
    QTest::addRow("named in the copy list: copied like any field") << "_id" << "_ID=_id;NAME=NAME" << true;
}

void TestCopyAppend::identityIsSkippedWhateverItsCase()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, copyfields);
    QFETCH(bool, copied);
    auto src = memTable(QStringLiteral("src"),
                        {{sourceName, FieldType::String, 24}, {QStringLiteral("NAME"), FieldType::WideString, 20}},
                        {{QStringLiteral("c00000000000000000000009"), QStringLiteral("张三")}});
    auto dst = target();
    dst->appenFromTable(*src, copyfields, QString());
    KW_CHECK_SANE(*dst);
    const QString id = column(*dst, QStringLiteral("_ID")).last();
    QCOMPARE(id == QStringLiteral("c00000000000000000000009"), copied);
    QVERIFY(kObjectId.match(id).hasMatch());
    QCOMPARE(column(*dst, QStringLiteral("NAME")).last(), QStringLiteral("张三"));
}

// An empty source still gives its structure plus constant field K, then zero rows.
void TestCopyAppend::appendFromAnEmptySource()
{
    auto src = memTable(QStringLiteral("src"), {{QStringLiteral("NAME"), FieldType::WideString, 20}});
    TRtcMemDataSetII dst;
    dst.appenFromTable(*src, QString(), QStringLiteral("K=V"));
    KW_CHECK_SANE(dst);
    QVERIFY(dst.active());
    QCOMPARE(fieldNames(dst), (QStringList{"NAME", "K"}));
    QCOMPARE(dst.recordCount(), 0);

    // A closed table with fields takes the structure again, dropping its rows.
    auto old = target();
    // The closed target's fields _ID and NOTE and its own row are replaced by the source's
    // structure and its three rows.
    old->close();
    old->appenFromTable(*source(), QString(), QString());
    KW_CHECK_SANE(*old);
    QCOMPARE(fieldNames(*old), (QStringList{"_id", "NAME", "XB", "SCORE"}));
    QCOMPARE(old->recordCount(), 3);
}

// Taking the structure turns each constant into a field, so "noequals" would become a field
// without a name; the error leaves the target inactive.
void TestCopyAppend::constantWithoutNameWhenTakingTheStructure()
{
    auto src = source();
    TRtcMemDataSetII dst;
    try {
        dst.appenFromTable(*src, QString(), QStringLiteral("K=V;noequals"));
        QFAIL("a field without a name was made");
    } catch (const DataError &e) {
        QCOMPARE(e.kind(), DataError::Kind::FieldNameMissing);
    }
    QVERIFY(!dst.active());
    KW_CHECK_SANE(dst);
}

void TestCopyAppend::errorsStopPartWay_data()
{
    QTest::addColumn<QString>("copyfields");
    QTest::addColumn<bool>("required");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("kept");
    // SCORE holds 90, null, 60 in the source; the target's NUM is an integer.
    QTest::addRow("value the field cannot take") << "NUM=NAME" << false << int(DataError::Kind::Conversion) << QStringList{};
    // The first row's 90 posts; the second source row's null SCORE is refused at post on the
    // required NUM.
    QTest::addRow("posting refused: a required field is null") << "NUM=SCORE" << true
                                                               << int(DataError::Kind::RequiredMissing) << QStringList{"90"};
}

void TestCopyAppend::errorsStopPartWay()
{
    QFETCH(QString, copyfields);
    QFETCH(bool, required);
    QFETCH(int, kind);
    auto src = source();
    auto dst = memTable(QStringLiteral("dst"), {{QStringLiteral("NUM"), FieldType::Integer}});
    dst->fieldByName(QStringLiteral("NUM"))->setRequired(required);
    try {
        dst->appenFromTable(*src, copyfields, QString());
        QFAIL("no error");
    } catch (const DataError &e) {
        QCOMPARE(int(e.kind()), kind);
    }
    // The rows posted before stay; the row being filled is the table's pending new row.
    QCOMPARE(dst->state(), DataSetState::Insert);
    KW_CHECK_SANE(*dst);
    dst->cancel();
    KW_CHECK_SANE(*dst);
    QTEST(column(*dst, QStringLiteral("NUM")), "kept");
}

void TestCopyAppend::appenFromTableFields()
{
    auto src = source();
    Field *calc = nullptr;
    src->close();
    // TOTAL is added as a calculated field before the definitions are replaced, so it exists as a
    // field object but not as a definition.
    calc = src->addField(QStringLiteral("TOTAL"), FieldType::Float, 0, FieldKind::Calculated);
    src->fieldDefs().clear();
    src->fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20, true);
    src->open();
    QVERIFY(calc);

    TRtcMemDataSetII dst;
    // The target gets definitions only: TOTAL from the source's field objects first, then NAME,
    // without its required flag.
    dst.appenFromTableFields(*src);
    QVERIFY(!dst.active());
    QCOMPARE(dst.fieldCount(), 0); // definitions only: nothing created or opened
    QCOMPARE(dst.fieldDefs().count(), 2);
    QCOMPARE(dst.fieldDefs().at(0).name, QStringLiteral("TOTAL"));
    QCOMPARE(dst.fieldDefs().at(0).type, FieldType::Float);
    QCOMPARE(dst.fieldDefs().at(1).name, QStringLiteral("NAME"));
    QCOMPARE(dst.fieldDefs().at(1).size, 20);
    QVERIFY(!dst.fieldDefs().at(1).required);
}

void TestCopyAppend::copyFromDatasetCopiesTexts()
{
    auto src = source();
    // A structure row giving XB a title and a code list that maps the codes to words.
    auto stru = structureTable({{"XB", "性别", "1=男/;/2=女"}});
    src->setTbstru(stru.get());
    src->setShowtitle(true);
    src->setShowtext(true);
    src->initshow();
    src->close();
    // The table is closed so a calculated field can be added; its handler derives LEVEL from
    // SCORE: at least 80 gives one word, below gives another, and null gives empty.
    Field *calc = src->addField(QStringLiteral("LEVEL"), FieldType::WideString, 10, FieldKind::Calculated);
    Q_UNUSED(calc);
    src->setHandler(kw::data::DataSetEvent::OnCalcFields, [](kw::data::DataSet &t) {
        const Field *score = t.fieldByName(QStringLiteral("SCORE"));
        t.fieldByName(QStringLiteral("LEVEL"))->setAsString(score->isNull() ? QString() : score->asInteger() >= 80 ? QStringLiteral("优") : QStringLiteral("良"));
    });
    // Reopening rebuilds the fields, so the structure's titles are applied again and NAME's label
    // is set again.
    src->open(); // fields rebuilt: the labels come again from the structure and by hand
    src->initshow();
    src->fieldByName(QStringLiteral("NAME"))->setDisplayLabel(QStringLiteral("姓名"));

    auto dst = target();
    // The target's own structure and row are replaced by the source's fields, filled from each
    // field's text.
    dst->CopyFromDataset(*src);
    KW_CHECK_SANE(*dst);
    QCOMPARE(fieldNames(*dst), fieldNames(*src));
    QCOMPARE(dst->fieldCount(), 5);
    // The calculated source field becomes plain data in the copy.
    QCOMPARE(dst->fieldByName(QStringLiteral("LEVEL"))->kind(), FieldKind::Data);
    QCOMPARE(dst->fieldByName(QStringLiteral("XB"))->displayLabel(), QStringLiteral("性别"));
    QCOMPARE(dst->fieldByName(QStringLiteral("NAME"))->displayLabel(), QStringLiteral("姓名"));
    // The coded column arrives as its words, the calculated one as its text; ids as they were.
    QCOMPARE(column(*dst, QStringLiteral("XB")), (QStringList{"男", "女", "男"}));
    // Texts are copied, so a null text column arrives as an empty text; a null number stays null.
    QCOMPARE(column(*dst, QStringLiteral("LEVEL")), (QStringList{"优", "", "良"}));
    QCOMPARE(column(*dst, QStringLiteral("SCORE")), (QStringList{"90", "<null>", "60"}));
    QCOMPARE(column(*dst, QStringLiteral("_id")).first(), QStringLiteral("a00000000000000000000001"));
    // The words were stored as values, so the copy needs no text getter.
    QVERIFY(!dst->fieldByName(QStringLiteral("XB"))->onGetText());
    dst->last();
    // Three rows after last: the target's original row is gone.
    QCOMPARE(dst->recNo(), 3);
}

void TestCopyAppend::copyFromDatasetErrors()
{
    // A closed source: refused before this table loses anything.
    auto src = source();
    src->close();
    auto dst = target();
    try {
        dst->CopyFromDataset(*src);
        QFAIL("copied a closed table");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("要复制的源表未打开"));
    }
    QCOMPARE(column(*dst, QStringLiteral("NAME")), QStringList{"旧"});
    KW_CHECK_SANE(*dst);

    // A coded integer column copied as its words into a field of the same (integer) type: the first
    // row fails with the conversion error and is left pending.
    auto coded = memTable(QStringLiteral("coded"), {{QStringLiteral("ZT"), FieldType::Integer}}, {{1}, {0}});
    auto stru = structureTable({{"ZT", "抽样状态", "0=未抽中/;/1=抽中"}});
    coded->setTbstru(stru.get());
    coded->setShowtext(true);
    coded->initshow();
    try {
        dst->CopyFromDataset(*coded);
        QFAIL("a text went into an integer field");
    } catch (const DataError &e) {
        QCOMPARE(e.kind(), DataError::Kind::Conversion);
    }
    QCOMPARE(dst->state(), DataSetState::Insert);
    KW_CHECK_SANE(*dst);
    dst->cancel();
    // Zero rows after cancel shows the target's old contents were dropped before copying began.
    QCOMPARE(dst->recordCount(), 0);
}

void TestCopyAppend::copyTbKeepsOrderLabelsTagsAndTexts()
{
    auto src = source();
    auto stru = structureTable({{"XB", "性别", "1=男/;/2=女"}});
    src->setTbstru(stru.get());
    src->setShowtitle(true);
    src->setShowtext(true);
    src->initshow();
    src->sortOn(QStringLiteral("NAME"), kw::data::SortOption::Descending);

    // Names are split on semicolons and line breaks; each copy field keeps the spelling from the
    // list ("xb"), with the source field's type and size.
    std::unique_ptr<TRtcMemDataSetII> copy = src->copyTb(QStringLiteral("NAME;xb\r\n_id"));
    QVERIFY(copy);
    KW_CHECK_SANE(*copy);
    KW_CHECK_SANE(*src);
    // copyTb walks the source to its end.
    QVERIFY(src->eof());
    QCOMPARE(fieldNames(*copy), (QStringList{"NAME", "xb", "_id"}));
    QCOMPARE(copy->fieldByName(QStringLiteral("xb"))->dataType(), FieldType::String);
    QCOMPARE(copy->fieldByName(QStringLiteral("xb"))->size(), 4);
    // Rows are copied in the source's sorted view order, descending by NAME.
    QCOMPARE(column(*copy, QStringLiteral("NAME")), column(*src, QStringLiteral("NAME"))); // the view's order
    QCOMPARE(copy->fieldByName(QStringLiteral("NAME"))->displayLabel(), QStringLiteral("姓名"));
    QCOMPARE(copy->fieldByName(QStringLiteral("xb"))->displayLabel(), QStringLiteral("性别"));
    QCOMPARE(copy->fieldByName(QStringLiteral("xb"))->tag(), 3);
    // Codes stay codes; the copy shows them as the same words.
    QCOMPARE(column(*copy, QStringLiteral("xb")), (QStringList{"1", "2", "1"}));
    QCOMPARE(column(*copy, QStringLiteral("NAME")), (QStringList{"王五", "李四", "张三"}));
    copy->first();
    QCOMPARE(copy->fieldByName(QStringLiteral("xb"))->displayText(), QStringLiteral("男"));
    // The identity is not copied: the copy stamps its own.
    for (const QString &id : column(*copy, QStringLiteral("_id")))
        QVERIFY(kObjectId.match(id).hasMatch() && !id.startsWith(QStringLiteral("a0000000")));
    // No text taker: typing stores the typed text itself.
    QVERIFY(!copy->fieldByName(QStringLiteral("xb"))->onSetText());
    copy->first();
    copy->edit();
    // With no text setter, the word itself is stored in place of a code, and displayText then
    // reports the value as not one of the listed codes.
    copy->fieldByName(QStringLiteral("xb"))->setText(QStringLiteral("女"));
    copy->post();
    KW_CHECK_SANE(*copy);
    QCOMPARE(copy->fieldByName(QStringLiteral("xb"))->asString(), QStringLiteral("女"));
    QCOMPARE(copy->fieldByName(QStringLiteral("xb"))->displayText(), QStringLiteral("错误:女 不在1;2;中"));
}

void TestCopyAppend::copyTbErrorsAndEmptyLists_data()
{
    QTest::addColumn<QString>("afields");
    QTest::addColumn<int>("kind"); // -1: no error, no table
    // Empty lists, and lists of separators alone, return no table and raise no error.
    QTest::addRow("empty list") << "" << -1;
    QTest::addRow("separators only") << ";" << -1;
    QTest::addRow("separators and breaks only") << ";;\r\n" << -1;
    QTest::addRow("missing field") << "NAME;NOPE" << int(DataError::Kind::FieldNotFound);
    // Names are compared regardless of case, so NAME and name collide.
    QTest::addRow("name listed twice") << "NAME;name" << int(DataError::Kind::DuplicateName);
    // An empty entry between names is looked up as a field and fails, unlike separators at the
    // end.
    QTest::addRow("empty entry between names") << "NAME;;XB" << int(DataError::Kind::FieldNotFound);
}

void TestCopyAppend::copyTbErrorsAndEmptyLists()
{
    QFETCH(QString, afields);
    QFETCH(int, kind);
    auto src = source();
    src->first();
    if (kind < 0) {
        QCOMPARE(src->copyTb(afields), nullptr);
        // Still on record 1: the source was not walked.
        QCOMPARE(src->recNo(), 1); // nothing was created, the table was not walked
        return;
    }
    try {
        auto copy = src->copyTb(afields);
        QFAIL("a table was returned");
    } catch (const DataError &e) {
        QCOMPARE(int(e.kind()), kind);
    }
    KW_CHECK_SANE(*src);
}

void TestCopyAppend::copyTbTextsOutliveTheSource()
{
    std::unique_ptr<TRtcMemDataSetII> copy;
    {
        auto src = source();
        auto stru = structureTable({{"XB", "性别", "1=男/;/2=女"}});
        src->setTbstru(stru.get());
        src->setShowtext(true);
        src->initshow();
        // The copy is taken before the structure changes, so it keeps the first words.
        copy = src->copyTb(QStringLiteral("NAME;XB"));
        // A later load of the source does not reach the copy either.
        stru->first();
        stru->edit();
        stru->fieldByName(QStringLiteral("options"))->setAsString(QStringLiteral("1=M/;/2=F"));
        stru->post();
        src->initshow();
        src->first();
        // Reloading with initshow changes the source's words, but not the copy's.
        QCOMPARE(src->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("M"));
    }
    // The source table and its field definitions are gone; the copy keeps its words.
    copy->first();
    QCOMPARE(copy->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("男"));
    copy->next();
    QCOMPARE(copy->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("女"));
    // A copy of the copy shares the same words.
    auto second = copy->copyTb(QStringLiteral("XB"));
    copy.reset();
    second->last();
    QCOMPARE(second->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("男"));
    KW_CHECK_SANE(*second);
}

void TestCopyAppend::removeall()
{
    auto empty = memTable(QStringLiteral("e"), {{QStringLiteral("NAME")}});
    // Emptying an empty table keeps it open.
    empty->removeall();
    QVERIFY(empty->active() && empty->isEmpty());
    KW_CHECK_SANE(*empty);

    // A filtered table loses the rows of its view only.
    auto t = source();
    // Only rows with XB "1" pass, two of the three.
    t->setOnFilterRecord([](kw::data::DataSet &d) { return d.fieldByName(QStringLiteral("XB"))->asString() == QLatin1String("1"); });
    t->setFiltered(true);
    QCOMPARE(t->recordCount(), 2);
    // Only the two rows in the filtered view are deleted; removing the filter shows the XB "2" row
    // left.
    t->removeall();
    KW_CHECK_SANE(*t);
    QVERIFY(t->active() && t->isEmpty());
    t->setFiltered(false);
    QCOMPARE(column(*t, QStringLiteral("NAME")), QStringList{"李四"});

    t->removeall();
    QVERIFY(t->active() && t->isEmpty());
    KW_CHECK_SANE(*t);
}

// No QApplication is created; these cases need no GUI or event loop.
QTEST_APPLESS_MAIN(TestCopyAppend)
#include "tst_copyappend.moc"
