/*
 * Tests the two keyed merges of TRtcMemDataSetII, copyData and copyData2, which walk a source
 * table and, for each row, locate a destination row through the key list, write the copy-list
 * pairs and then the constants, or append a row when nothing matches. Small helpers build
 * in-memory tables through localTable and render rows as pipe-joined text, so each case compares
 * whole tables as string lists. Cases cover the mode flags, bad input that must leave the
 * destination as it was, progress reports, typed assignment, the row copyData2 leaves pending,
 * record ids, a comparison with an SQLite upsert, and destinations viewed through a sort or
 * filter.
 */
#include "LocalTable.h"

#include "AnsiCodePage.h"

#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <map>
#include <random>

using kw::data::DataError;
using kw::data::DataSet;
using kw::data::DataSetState;
using kw::data::FieldType;
using kw::test::localTable;

namespace {

// Every row of \a table as "v1|v2|…" over \a fields, null as "-", in the table's order.
QStringList rowsText(DataSet &table, const QStringList &fields)
{
    QStringList rows;
    for (int r = 0; r < table.recordCount(); ++r)
        table.readRow(r, [&] {
            QStringList cells;
            for (const QString &f : fields) {
                const auto *field = table.fieldByName(f);
                // The "-" keeps a null apart from an empty string in the compared text.
                cells << (field->isNull() ? QStringLiteral("-") : field->asString());
            }
            rows << cells.join(QLatin1Char('|'));
        });
    return rows;
}

// The students table's columns in the order every expected row string of the merge cases uses.
const QStringList kDestColumns{QStringLiteral("KSH"), QStringLiteral("KM"), QStringLiteral("NAME"),
                               QStringLiteral("SCORE"), QStringLiteral("NOTE")};

// Students by exam number and subject; the score sheet to merge into it.
std::unique_ptr<TRtcMemDataSetII> students()
{
    // Two rows share KSH 002 with different KM, so a merge keyed on KSH alone finds only the first
    // 002 row, while KSH and KM together tell them apart.
    return localTable(QStringLiteral("students"),
                      {{QStringLiteral("KSH"), FieldType::String, 10}, {QStringLiteral("KM"), FieldType::String, 10},
                       {QStringLiteral("NAME"), FieldType::WideString, 20}, {QStringLiteral("SCORE"), FieldType::Integer, 0},
                       {QStringLiteral("NOTE"), FieldType::WideString, 20}},
                      {{QStringLiteral("001"), QStringLiteral("语文"), QStringLiteral("张三"), 80, QVariant()},
                       {QStringLiteral("002"), QStringLiteral("语文"), QStringLiteral("李四"), 70, QVariant()},
                       {QStringLiteral("002"), QStringLiteral("数学"), QStringLiteral("李四"), 60, QVariant()}});
}

std::unique_ptr<TRtcMemDataSetII> scoreSheet()
{
    // The first row matches the second student on both keys, the second matches no student, the
    // third matches the third student on both keys but the second on KSH alone; XH has no
    // same-named destination field, so only a pair such as NOTE=XH reaches it.
    return localTable(QStringLiteral("sheet"),
                      {{QStringLiteral("KSH"), FieldType::String, 10}, {QStringLiteral("KM"), FieldType::String, 10},
                       {QStringLiteral("NAME"), FieldType::WideString, 20}, {QStringLiteral("SCORE"), FieldType::Integer, 0},
                       {QStringLiteral("XH"), FieldType::String, 10}},
                      {{QStringLiteral("002"), QStringLiteral("语文"), QStringLiteral("李四四"), 75, QStringLiteral("x")},
                       {QStringLiteral("003"), QStringLiteral("语文"), QStringLiteral("王五"), 90, QStringLiteral("y")},
                       {QStringLiteral("002"), QStringLiteral("数学"), QVariant(), 65, QStringLiteral("z")}});
}

// A destination of \a rows rows keyed KSH "k0" … with a score, an empty note and an "_id"; and a
// source that updates every second of them, in a shuffled order, and adds as many new keys.
std::unique_ptr<TRtcMemDataSetII> scoredDest(int rows)
{
    std::vector<QVariantList> values;
    for (int k = 0; k < rows; ++k)
        values.push_back({QVariant(), QStringLiteral("k%1").arg(k), (k * 37) % 101, QVariant()});
    return localTable(QStringLiteral("dest"),
                      {{QStringLiteral("_id"), FieldType::String, 24}, {QStringLiteral("KSH"), FieldType::String, 10},
                       {QStringLiteral("SCORE"), FieldType::Integer, 0}, {QStringLiteral("NOTE"), FieldType::WideString, 10}},
                      values);
}

std::unique_ptr<TRtcMemDataSetII> scoreUpdates(int rows)
{
    std::vector<int> keys;
    // The even keys of the destination, rows/2 of them, are updated; for 400 rows that is 200
    // updates followed by 200 new keys.
    for (int k = 0; k < rows; k += 2)
        keys.push_back(k);
    for (int k = rows; k < rows + rows / 2; ++k)
        keys.push_back(k);
    // A fixed seed makes the shuffled order the same on each call, so the plain and the viewed
    // destinations receive identical merges.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    std::vector<QVariantList> values;
    for (int k : keys)
        values.push_back({QStringLiteral("k%1").arg(k), 200 + (k * 53) % 97});
    return localTable(QStringLiteral("updates"),
                      {{QStringLiteral("KSH"), FieldType::String, 10}, {QStringLiteral("SCORE"), FieldType::Integer, 0}},
                      values);
}

// Every row of \a table, whatever its view, as "KSH|SCORE|NOTE" sorted by key.
QStringList allRowsByKey(TRtcMemDataSetII &table)
{
    const bool wasFiltered = table.filtered();
    // The filter is switched off so rows hidden by it are counted too, then restored so the
    // caller's view is unchanged.
    table.setFiltered(false);
    QStringList rows = rowsText(table, {"KSH", "SCORE", "NOTE"});
    table.setFiltered(wasFiltered);
    // Sorting makes the comparison independent of the view's order; it is a text sort, which the
    // expected list undergoes too.
    rows.sort();
    return rows;
}

struct Report
{
    QString msg;
    int type;
    int position;
};

} // namespace

class tst_Merge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void merges_data();
    void merges();
    void badInputWritesNothing_data();
    void badInputWritesNothing();
    void copyData2StopsWhereAModeForbids_data();
    void copyData2StopsWhereAModeForbids();
    void copyData2Progress_data();
    void copyData2Progress();
    void copyData2AssignsByDestinationType();
    void copyData2LeavesTheLastRowPending();
    void appendedRowsGetRecordIds();
    void mergeMatchesSqliteUpsert_data();
    void mergeMatchesSqliteUpsert();
    void mergeIntoAViewOnAWrittenField_data();
    void mergeIntoAViewOnAWrittenField();
};

// Each row names the operation, the key, copy, constant and choice lists, the two mode flags and
// the expected destination rows.
void tst_Merge::merges_data()
{
    QTest::addColumn<int>("operation"); // 1 copyData, 2 copyData2
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("consts");
    QTest::addColumn<QString>("mchose");
    QTest::addColumn<bool>("flagA"); // copyData: onlyinsertmode; copyData2: Doinsert
    QTest::addColumn<bool>("flagB"); // copyData: onlyupdate;     copyData2: DOupdate
    QTest::addColumn<QStringList>("rows");

    // The three students as rendered, for cases that leave them all alone.
    const QStringList untouched{"001|语文|张三|80|-", "002|语文|李四|70|-", "002|数学|李四|60|-"};
    // With an empty copy list the same-named fields are copied: both 002 sheet rows update the
    // first 002 student, the later one's null name and 65 winning, and 003 is appended whole.
    QTest::addRow("one key: first match updated, the rest appended")
        << 1 << "KSH=KSH" << "" << "" << "" << false << false
        << QStringList{"001|语文|张三|80|-", "002|数学|-|65|-", "002|数学|李四|60|-", "003|语文|王五|90|-"};
    // With both keys each 002 sheet row finds its own student; the third student's name becomes
    // null from the sheet.
    QTest::addRow("two keys")
        << 1 << "KSH=KSH,KM=KM" << "" << "" << "" << false << false
        << QStringList{"001|语文|张三|80|-", "002|语文|李四四|75|-", "002|数学|-|65|-", "003|语文|王五|90|-"};
    // The keys on separate lines cut the same as with commas, the trailing break adding nothing;
    // in update-only mode the unmatched 003 row is not appended.
    QTest::addRow("two keys on separate lines, only update")
        << 1 << "KSH=KSH\r\nKM=KM\r\n" << "" << "" << "" << false << true
        << QStringList{"001|语文|张三|80|-", "002|语文|李四四|75|-", "002|数学|-|65|-"};
    // In insert-only mode every sheet row is appended, matched or not, and receives only the
    // copied score; keys are not written into the new rows.
    QTest::addRow("only insert")
        << 1 << "KSH=KSH" << "SCORE=SCORE" << "" << "" << true << false
        << (untouched + QStringList{"-|-|-|75|-", "-|-|-|90|-", "-|-|-|65|-"});
    // With no keys nothing can match, so even update-only mode appends every sheet row, filled
    // through the copy pairs alone.
    QTest::addRow("no keys and only update: every row appended")
        << 1 << "" << "KSH=KSH,NOTE=XH" << "" << "" << false << true
        << (untouched + QStringList{"002|-|-|-|x", "003|-|-|-|y", "002|-|-|-|z"});
    // NOPE=XH names no destination field and SCORE=NOPE no source field; both are skipped, so
    // scores stay and only the notes are written.
    QTest::addRow("pairs naming a missing field are skipped")
        << 1 << "KSH=KSH,KM=KM" << "NOTE=XH,NOPE=XH,SCORE=NOPE" << "" << "" << false << true
        << QStringList{"001|语文|张三|80|-", "002|语文|李四|70|x", "002|数学|李四|60|z"};
    // A copy list holding only separators copies no field at all, not the same-named ones; the
    // constant note is still written to each matched row.
    QTest::addRow("copy list of separators only: constants alone")
        << 1 << "KSH=KSH,KM=KM" << ",\n" << "NOTE=已核" << "" << false << true
        << QStringList{"001|语文|张三|80|-", "002|语文|李四|70|已核", "002|数学|李四|60|已核"};
    // The copied score is overwritten by the constant 0, and the constant note keeps its second
    // '=' as part of the value.
    QTest::addRow("constant applied after the pairs wins")
        << 1 << "KSH=KSH,KM=KM" << "SCORE=SCORE" << "SCORE=0,NOTE=a=b" << "" << false << true
        << QStringList{"001|语文|张三|80|-", "002|语文|李四|0|a=b", "002|数学|李四|0|a=b"};
    // The source's duplicate key: the first appends, the second updates that new row.
    QTest::addRow("source key repeated: the last one wins")
        << 1 << "KM=KM" << "KM=KM,SCORE=SCORE" << "" << "" << false << false
        << QStringList{"001|语文|张三|90|-", "002|语文|李四|70|-", "002|数学|李四|65|-"};

    // Both sheet rows with 002 find the first 002 row: the later one's values win there.
    QTest::addRow("copyData2, one key, same-named fields")
        << 2 << "KSH=KSH" << "" << "" << "" << true << true
        << QStringList{"001|语文|张三|80|-", "002|数学|-|65|-", "002|数学|李四|60|-", "003|语文|王五|90|-"};
    // Pairs are destination=source; the unmatched 003 row is appended with only its note, since no
    // pair writes its keys.
    QTest::addRow("copyData2, two keys: destination names, source values")
        << 2 << "KSH=KSH,KM=KM" << "NOTE=XH" << "" << "" << true << true
        << QStringList{"001|语文|张三|80|-", "002|语文|李四|70|x", "002|数学|李四|60|z", "-|-|-|-|y"};
    // Unlike the same-named case with an empty choice, an empty copy list with a non-empty choice
    // writes constants alone; NOPE=1 names no field and is skipped.
    QTest::addRow("copyData2, empty copy list and a choice: constants alone")
        << 2 << "KSH=KSH,KM=KM" << "" << "NOTE=已核,NOPE=1" << "选" << true << true
        << QStringList{"001|语文|张三|80|-", "002|语文|李四|70|已核", "002|数学|李四|60|已核", "-|-|-|-|已核"};
    // Both modes off still append every row when there are no keys; only KSH is copied into them.
    QTest::addRow("copyData2, no keys: every row appended whatever the modes")
        << 2 << "" << "KSH=KSH" << "" << "" << false << false
        << (untouched + QStringList{"002|-|-|-|-", "003|-|-|-|-", "002|-|-|-|-"});
}

void tst_Merge::merges()
{
    QFETCH(int, operation);
    QFETCH(QString, keys);
    QFETCH(QString, copy);
    QFETCH(QString, consts);
    QFETCH(QString, mchose);
    QFETCH(bool, flagA);
    QFETCH(bool, flagB);
    QFETCH(QStringList, rows);
    auto dest = students();
    auto src = scoreSheet();
    // copyData returns in Browse state; copyData2 may leave its last row in edit or insert, so
    // checkBrowseMode settles it before the rows are read.
    if (operation == 1) {
        TRtcMemDataSetII::copyData(keys, copy, consts, mchose, src.get(), dest.get(), flagA, flagB);
        QCOMPARE(dest->state(), DataSetState::Browse);
    } else {
        TRtcMemDataSetII::copyData2(keys, copy, consts, mchose, src.get(), dest.get(), flagA, flagB, {});
        dest->checkBrowseMode();
    }
    // Both merges walk the source to its end.
    QVERIFY(src->eof());
    QCOMPARE(rowsText(*dest, kDestColumns), rows);
    QCOMPARE(dest->checkSanity(), QString());
}

void tst_Merge::badInputWritesNothing_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("consts");
    QTest::addColumn<bool>("bothModes");
    QTest::addColumn<bool>("closedDest");
    QTest::addColumn<QString>("error"); // message, or the data-set error kind as a number
    // Only copyData rejects both modes at once, compared by its message; the copyData2 branch
    // always passes both modes on.
    QTest::addRow("copyData: both modes") << 1 << "KSH=KSH" << "" << true << false << "不能同时进行只新增和只更新模式！";
    const QString notFound = QString::number(int(DataError::Kind::FieldNotFound));
    for (int op : {1, 2}) {
        QTest::addRow("%d: source key missing", op) << op << "KSH=NOPE" << "" << false << false << notFound;
        QTest::addRow("%d: destination key missing", op) << op << "NOPE=KSH" << "" << false << false << notFound;
        // An entry without '=' splits into an empty name and value, which names no field.
        QTest::addRow("%d: key entry without =", op) << op << "KSH" << "" << false << false << notFound;
        // Several keys: copyData reads the source field of each entry's name, copyData2 of its value.
        QTest::addRow("%d: one of two source keys missing", op)
            << op << (op == 1 ? "KSH=KSH,NOPE=KM" : "KSH=KSH,KM=NOPE") << "" << false << false << notFound;
        QTest::addRow("%d: destination closed", op) << op << "KSH=KSH" << "" << false << true
                                                    << QString::number(int(DataError::Kind::NotActive));
    }
    // copyData raises on a constant naming no field, while copyData2 skips such a constant.
    QTest::addRow("copyData: constant naming no field") << 1 << "KSH=KSH" << "NOTE=x,NOPE=y" << false << false << notFound;
    // The integer score cannot take this text, so the constant fails to convert.
    QTest::addRow("copyData: constant the field cannot take") << 1 << "KSH=KSH" << "SCORE=很多" << false << false
                                                             << QString::number(int(DataError::Kind::Conversion));
}

void tst_Merge::badInputWritesNothing()
{
    QFETCH(int, operation);
    QFETCH(QString, keys);
    QFETCH(QString, consts);
    QFETCH(bool, bothModes);
    QFETCH(bool, closedDest);
    QFETCH(QString, error);
    auto dest = students();
    auto src = scoreSheet();
    // The snapshot is taken while the destination is still open.
    const QStringList before = rowsText(*dest, kDestColumns);
    if (closedDest)
        dest->close();
    QString caught;
    try {
        if (operation == 1)
            TRtcMemDataSetII::copyData(keys, QString(), consts, QString(), src.get(), dest.get(), bothModes, bothModes);
        else
            TRtcMemDataSetII::copyData2(keys, QString(), consts, QString(), src.get(), dest.get(), true, true, {});
    } catch (const DataError &e) {
        caught = QString::number(int(e.kind()));
    } catch (const kw::Error &e) {
        caught = e.message();
    }
    QCOMPARE(caught, error);
    // Reopened so the following checks can read the destination; they expect its rows to be as
    // before.
    if (closedDest)
        dest->open();
    QCOMPARE(dest->state(), DataSetState::Browse);
    QCOMPARE(rowsText(*dest, kDestColumns), before);
    // Any display hold taken during the merge must be released even when it throws.
    QVERIFY(!dest->controlsDisabled() && !src->controlsDisabled());
}

void tst_Merge::copyData2StopsWhereAModeForbids_data()
{
    QTest::addColumn<bool>("doInsert");
    QTest::addColumn<bool>("doUpdate");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("stoppedAt"); // source row where it stopped, 0 = ran to the end
    // The sheet's first row (002) matches, its second (003) does not.
    QTest::addRow("no insert: stops at the unmatched row") << false << true
        << QStringList{"001|语文|张三|80|-", "002|语文|李四四|75|-", "002|数学|李四|60|-"} << 2;
    // The first sheet row matches, and with updates off the merge stops there before writing
    // anything.
    QTest::addRow("no update: stops at the first row") << true << false
        << QStringList{"001|语文|张三|80|-", "002|语文|李四|70|-", "002|数学|李四|60|-"} << 1;
}

// positions.size() equals stoppedAt because each row done before the stop reports once and the
// final 100 follows: a stop at row 2 gives one row report plus 100.
void tst_Merge::copyData2StopsWhereAModeForbids()
{
    QFETCH(bool, doInsert);
    QFETCH(bool, doUpdate);
    QFETCH(QStringList, rows);
    QFETCH(int, stoppedAt);
    auto dest = students();
    auto src = scoreSheet();
    QList<int> positions;
    TRtcMemDataSetII::copyData2(QStringLiteral("KSH=KSH"), QStringLiteral("SCORE=SCORE,NAME=NAME"), QString(), QString(),
                                src.get(), dest.get(), doInsert, doUpdate,
                                [&](const QString &, int, int p) { positions << p; });
    dest->checkBrowseMode();
    QCOMPARE(rowsText(*dest, kDestColumns), rows);
    // recNo is the source row where the merge stopped, counted from 1.
    QCOMPARE(src->recNo(), stoppedAt);
    QCOMPARE(positions.last(), 100); // the final report comes also after a stop
    QCOMPARE(positions.size(), stoppedAt); // one report per row done before the stop, then 100
}

// The expected reports suggest a step of one report per row up to 100 rows and fewer beyond: 250
// rows give 125 reports, one per two rows, and 1000 rows give 100; the closing 100 follows each
// list.
void tst_Merge::copyData2Progress_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("positions");
    QList<int> fifty, half, hundred;
    for (int i = 1; i <= 50; ++i)
        fifty << i;
    for (int i = 1; i <= 125; ++i)
        half << i;
    for (int i = 1; i <= 100; ++i)
        hundred << i;
    // The << appends the final 100 to each list.
    QTest::addRow("50 rows: one report per row") << 50 << (fifty << 100);
    QTest::addRow("250 rows: one per two rows") << 250 << (half << 100);
    QTest::addRow("1000 rows: 1 … 100, then 100 again") << 1000 << (hundred << 100);
}

void tst_Merge::copyData2Progress()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, positions);
    std::vector<QVariantList> srcRows;
    for (int i = 0; i < rows; ++i)
        srcRows.push_back({i});
    auto src = localTable(QStringLiteral("src"), {{QStringLiteral("ID"), FieldType::Integer, 0}}, srcRows);
    // The destination starts empty, so every source row is appended through the ID key.
    auto dest = localTable(QStringLiteral("dest"), {{QStringLiteral("ID"), FieldType::Integer, 0}}, {});
    QList<int> seen;
    bool displaysHeld = true;
    TRtcMemDataSetII::copyData2(QStringLiteral("ID=ID"), QString(), QString(), QString(), src.get(), dest.get(), true,
                                true, [&](const QString &msg, int type, int p) {
                                    QCOMPARE(msg, QStringLiteral("复制数据..."));
                                    QCOMPARE(type, 2);
                                    // Tracks that every report comes while both tables have their
                                    // controls disabled.
                                    displaysHeld = displaysHeld && src->controlsDisabled() && dest->controlsDisabled();
                                    seen << p;
                                });
    QCOMPARE(seen, positions);
    QVERIFY(displaysHeld);
    QVERIFY(!src->controlsDisabled() && !dest->controlsDisabled());
    dest->checkBrowseMode();
    // The count equals the source rows only after checkBrowseMode has settled the last appended
    // row.
    QCOMPARE(dest->recordCount(), rows);
}

void tst_Merge::copyData2AssignsByDestinationType()
{
    // The source text T goes into a single-byte string, a memo and an integer field, the float
    // into a currency field and the text D into a date-time field.
    auto src = localTable(QStringLiteral("src"),
                          {{QStringLiteral("K"), FieldType::Integer, 0}, {QStringLiteral("T"), FieldType::WideString, 40},
                           {QStringLiteral("N"), FieldType::Float, 0}, {QStringLiteral("D"), FieldType::WideString, 40}},
                          {{1, QStringLiteral("张三😀"), 12.5, QStringLiteral("2024-06-25 08:30:00")},
                           {2, QStringLiteral("很多"), QVariant(), QStringLiteral("不是日期")}});
    // Key 2 already exists with an amount of 9 and a number of 7; key 1 will be appended after it.
    auto dest = localTable(QStringLiteral("dest"),
                           {{QStringLiteral("K"), FieldType::Integer, 0}, {QStringLiteral("ANSI"), FieldType::String, 40},
                            {QStringLiteral("MEMO"), FieldType::Memo, 0}, {QStringLiteral("MONEY"), FieldType::Currency, 0},
                            {QStringLiteral("WHEN"), FieldType::DateTime, 0}, {QStringLiteral("NUM"), FieldType::Integer, 0}},
                           {{2, QVariant(), QVariant(), 9.0, QVariant(), 7}});
    TRtcMemDataSetII::copyData2(QStringLiteral("K=K"), QStringLiteral("K=K,ANSI=T,MEMO=T,MONEY=N,WHEN=D,NUM=T"),
                                QStringLiteral("WHEN=2024-06-26 09:00:00"), QString(), src.get(), dest.get(), true, true, {});
    dest->checkBrowseMode();
    QCOMPARE(rowsText(*dest, {"K", "ANSI", "MEMO", "MONEY", "NUM"}),
             (QStringList{
                 // row 2 existed: the null amount clears it; "很多" fits neither the number nor its text
                 "2|很多|很多|-|7",
                 // the single-byte field loses what the code page lacks; the memo keeps it
                 "1|" + kw::sys::throughAnsiCodePage(QStringLiteral("张三😀")) + "|张三😀|12.5|-",
             }));
    // The code-page round trip must lose something yet keep the leading characters, so the
    // expected single-byte text differs from the memo's.
    QVERIFY(kw::sys::throughAnsiCodePage(QStringLiteral("张三😀")) != QStringLiteral("张三😀"));
    QVERIFY(kw::sys::throughAnsiCodePage(QStringLiteral("张三😀")).startsWith(QStringLiteral("张三")));
    // A date-time constant is written like any other constant, after the copied value.
    dest->first();
    // Key 2's source date text is not a date, yet the constant still lands, showing it is written
    // after the copied value.
    QCOMPARE(dest->fieldByName(QStringLiteral("WHEN"))->asDateTime(), QDateTime(QDate(2024, 6, 26), QTime(9, 0)));
}

void tst_Merge::copyData2LeavesTheLastRowPending()
{
    auto dest = students();
    auto src = scoreSheet();
    int posts = 0;
    // Counts posts on the destination, to see which merged rows are completed inside copyData2.
    dest->setAfterPost([&](DataSet &) { ++posts; });
    TRtcMemDataSetII::copyData2(QStringLiteral("KSH=KSH,KM=KM"), QStringLiteral("SCORE=SCORE"), QString(), QString(),
                                src.get(), dest.get(), true, true, {});
    // The two rows before were completed by the next row's locate; the last waits for the caller.
    QCOMPARE(posts, 2);
    QCOMPARE(dest->state(), DataSetState::Edit);
    QCOMPARE(dest->fieldByName(QStringLiteral("SCORE"))->asInteger(), 65);
    // Cancelling the pending edit discards 65, so the third student keeps 60; the appended row
    // holds only the copied 90.
    dest->cancel();
    QCOMPARE(rowsText(*dest, kDestColumns),
             (QStringList{"001|语文|张三|80|-", "002|语文|李四|75|-", "002|数学|李四|60|-", "-|-|-|90|-"}));

    // An appended row that receives nothing is dropped, not posted, when the next row begins.
    auto empty = localTable(QStringLiteral("empty"), {{QStringLiteral("OTHER"), FieldType::Integer, 0}}, {});
    // With no keys and no field in common, every sheet row is appended empty; the final one is
    // still in Insert after the call.
    TRtcMemDataSetII::copyData2(QString(), QString(), QString(), QString(), src.get(), empty.get(), true, true, {});
    QCOMPARE(empty->state(), DataSetState::Insert);
    empty->checkBrowseMode();
    QCOMPARE(empty->recordCount(), 0);
}

void tst_Merge::appendedRowsGetRecordIds()
{
    auto dest = localTable(QStringLiteral("dest"),
                           {{QStringLiteral("_id"), FieldType::String, 24}, {QStringLiteral("KSH"), FieldType::String, 10},
                            {QStringLiteral("SCORE"), FieldType::Integer, 0}},
                           {});
    dest->append();
    dest->fieldByName(QStringLiteral("KSH"))->setAsString(QStringLiteral("002"));
    // The post fills _id, so the row's id can be read back and compared after the merge.
    dest->post();
    const QString kept = dest->fieldByName(QStringLiteral("_id"))->asString();
    auto src = scoreSheet();
    TRtcMemDataSetII::copyData(QStringLiteral("KSH=KSH"), QStringLiteral("KSH=KSH,SCORE=SCORE"), QString(), QString(),
                               src.get(), dest.get(), false, false);
    // Both 002 sheet rows update the one 002 row, the later 65 winning, and 003 is appended.
    QCOMPARE(rowsText(*dest, {"KSH", "SCORE"}), (QStringList{"002|65", "003|90"}));
    const QStringList ids = rowsText(*dest, {"_id"});
    QCOMPARE(ids.at(0), kept); // the updated row keeps its identity
    // An appended row gets a fresh id of 24 lowercase hex digits, distinct from the kept one.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(ids.at(1)).hasMatch());
    QVERIFY(ids.at(1) != kept);
}

// The same merge done by SQLite: the destination with a unique key, the source inserted in its order
// with ON CONFLICT DO UPDATE, so a repeated source key updates the row the earlier one wrote.
void tst_Merge::mergeMatchesSqliteUpsert_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("keyCount");
    QTest::addRow("copyData, two keys") << 1 << 2;
    QTest::addRow("copyData2, one key") << 2 << 1;
    QTest::addRow("copyData2, two keys") << 2 << 2;
}

void tst_Merge::mergeMatchesSqliteUpsert()
{
    QFETCH(int, operation);
    QFETCH(int, keyCount);
    // A fixed seed makes the random tables the same on every run; pick(n) returns a value from 0
    // to n-1.
    std::mt19937 rng(20240625);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Keys (A, B): B is constant with one key. Destination keys are unique; source keys repeat.
    std::vector<QVariantList> destRows, srcRows;
    std::map<std::pair<int, int>, bool> used;
    // Drawing repeats until 600 distinct key pairs exist; with one key B is always 0, so A alone
    // must be distinct.
    while (destRows.size() < 600) {
        const int a = pick(1000), b = keyCount == 2 ? pick(3) : 0;
        if (used.emplace(std::make_pair(a, b), true).second)
            destRows.push_back({a, b, pick(100), QStringLiteral("d%1").arg(pick(50))});
    }
    // The 900 source keys come from the same range, so many match destination rows and many repeat
    // each other; every seventh row, from row 0, has a null text.
    for (int i = 0; i < 900; ++i)
        srcRows.push_back({pick(1000), keyCount == 2 ? pick(3) : 0, pick(100), i % 7 == 0 ? QVariant() : QVariant(QStringLiteral("s%1").arg(i))});
    const std::vector<std::tuple<QString, FieldType, int>> fields{
        {QStringLiteral("A"), FieldType::Integer, 0}, {QStringLiteral("B"), FieldType::Integer, 0},
        {QStringLiteral("V"), FieldType::Integer, 0}, {QStringLiteral("T"), FieldType::WideString, 20}};
    auto dest = localTable(QStringLiteral("dest"), fields, destRows);
    auto src = localTable(QStringLiteral("src"), fields, srcRows);
    const QString keys = keyCount == 2 ? QStringLiteral("A=A,B=B") : QStringLiteral("A=A");
    if (operation == 1) {
        // copyData with both only-flags off updates and inserts; copyData2 needs both modes on to
        // do the same.
        TRtcMemDataSetII::copyData(keys, QStringLiteral("A=A,B=B,V=V,T=T"), QString(), QString(), src.get(), dest.get(), false, false);
    } else {
        TRtcMemDataSetII::copyData2(keys, QStringLiteral("A=A,B=B,V=V,T=T"), QString(), QString(), src.get(), dest.get(), true, true, {});
        dest->checkBrowseMode();
    }

    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    auto exec = [&](const char *sql) { QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK); };
    // seq, an integer primary key, records insertion order for the final ordering; UNIQUE (A, B)
    // is the conflict target, and with one key B is constant.
    exec("CREATE TABLE dest (A INTEGER, B INTEGER, V INTEGER, T TEXT, seq INTEGER PRIMARY KEY, UNIQUE (A, B));"
         "CREATE TABLE src (A INTEGER, B INTEGER, V INTEGER, T TEXT, seq INTEGER PRIMARY KEY);");
    auto fill = [&](const char *table, const std::vector<QVariantList> &rows) {
        sqlite3_stmt *st = nullptr;
        // One statement is prepared and reset after each row.
        const QByteArray sql = QByteArray("INSERT INTO ") + table + " (A, B, V, T) VALUES (?, ?, ?, ?)";
        QCOMPARE(sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr), SQLITE_OK);
        for (const QVariantList &r : rows) {
            for (int c = 0; c < 3; ++c)
                sqlite3_bind_int(st, c + 1, r.at(c).toInt());
            // The UTF-8 bytes are held in t across the bind; SQLITE_TRANSIENT makes SQLite take
            // its own copy.
            const QByteArray t = r.at(3).toString().toUtf8();
            if (r.at(3).isValid())
                sqlite3_bind_text(st, 4, t.constData(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, 4);
            QCOMPARE(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    };
    fill("dest", destRows);
    fill("src", srcRows);
    // WHERE true keeps SQLite from reading ON CONFLICT as a join's ON clause; ORDER BY seq feeds
    // the source in its order, so a later repeated key updates what the earlier one wrote;
    // excluded holds the row being inserted.
    exec("INSERT INTO dest (A, B, V, T) SELECT A, B, V, T FROM src WHERE true ORDER BY seq "
         "ON CONFLICT (A, B) DO UPDATE SET V = excluded.V, T = excluded.T;");
    QStringList expected;
    sqlite3_stmt *st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT A, B, V, T FROM dest ORDER BY seq", -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
        // A null text column comes back as a null pointer and is written "-", as rowsText does.
        const auto *t = sqlite3_column_text(st, 3);
        expected << QStringLiteral("%1|%2|%3|%4").arg(sqlite3_column_int(st, 0)).arg(sqlite3_column_int(st, 1))
                        .arg(sqlite3_column_int(st, 2))
                        .arg(t ? QString::fromUtf8(reinterpret_cast<const char *>(t)) : QStringLiteral("-"));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Updated rows stay in place and new rows follow in the order they were first appended, as in SQLite.
    QCOMPARE(rowsText(*dest, {"A", "B", "V", "T"}), expected);
    // Fewer than 600+900 rows and more than 600 means some source rows matched and some were
    // appended.
    QVERIFY(dest->recordCount() > 600 && dest->recordCount() < 1500);
}

void tst_Merge::mergeIntoAViewOnAWrittenField_data()
{
    // Each merge runs against two sorted views and two filtered ones.
    QTest::addColumn<bool>("typed"); // copyData2 instead of copyData
    QTest::addColumn<QString>("view");
    for (bool typed : {false, true}) {
        for (const char *view : {"sorted on the written score", "sorted on the written score, descending",
                                 "filter on the written note, turned on after loading",
                                 "filter on the written note, on when a row was last added"})
            QTest::addRow("%s, %s", typed ? "copyData2" : "copyData", view) << typed << view;
    }
}

// Each write moves its row in a destination sorted on the written field, or takes it out of one
// filtered on it: the merge gives the rows a plain destination gets, the view stays as it was (in
// its order, the filter as the posts left it), and the filtered view is built a fixed number of
// times, not once a row.
void tst_Merge::mergeIntoAViewOnAWrittenField()
{
    QFETCH(bool, typed);
    QFETCH(QString, view);
    // 400 destination rows receive 200 updates and 200 new keys, 600 rows in all.
    const int rows = 400;
    // The empty copy list copies the same-named KSH and SCORE; the constant marks every written
    // row's note.
    auto merge = [typed](TRtcMemDataSetII &dest) {
        auto src = scoreUpdates(rows);
        if (typed) {
            TRtcMemDataSetII::copyData2(QStringLiteral("KSH=KSH"), QString(), QStringLiteral("NOTE=done"), QString(),
                                        src.get(), &dest, true, true, {});
            dest.checkBrowseMode();
        } else {
            TRtcMemDataSetII::copyData(QStringLiteral("KSH=KSH"), QString(), QStringLiteral("NOTE=done"), QString(),
                                       src.get(), &dest, false, false);
        }
    };
    // A destination with no view gives the reference result.
    auto plain = scoredDest(rows);
    merge(*plain);
    const QStringList expected = allRowsByKey(*plain);
    QCOMPARE(expected.size(), rows + rows / 2);

    auto dest = scoredDest(rows);
    const bool filter = view.startsWith(QLatin1String("filter"));
    // An edit's post restores the filter state of the last insert: off after loading (the merge goes
    // on unfiltered after its first update), on when a row was begun while the filter was on.
    const bool filterStays = view.endsWith(QLatin1String("last added"));
    if (filter) {
        // The filter keeps rows whose note is null, so each row the merge writes leaves the
        // filtered view.
        dest->setOnFilterRecord([](DataSet &d) { return d.fieldByName(QStringLiteral("NOTE"))->isNull(); });
        dest->setFiltered(true);
        if (filterStays) {
            // Beginning and cancelling an append makes the last insert one begun with the filter
            // on.
            dest->append();
            dest->cancel();
        }
    } else {
        // Every updated score is above every original one, so each update moves its row to one end
        // of the sort.
        dest->sortOn(QStringLiteral("SCORE"), view.endsWith(QLatin1String("descending"))
                                                  ? kw::data::SortOptions(kw::data::SortOption::Descending)
                                                  : kw::data::SortOptions());
    }
    // The build count before the merge, so only rebuilds caused by the merge are measured.
    const quint64 builds = dest->viewBuilds();
    merge(*dest);
    QCOMPARE(dest->checkSanity(), QString()); // a kept order holds again
    QCOMPARE(allRowsByKey(*dest), expected);
    if (filterStays) {
        QVERIFY(dest->filtered());
        // Only the 200 odd keys no source row wrote keep a null note and stay visible.
        QCOMPARE(dest->recordCount(), rows / 2); // the rows no source row wrote
    }
    if (filter) {
        // However many of the 400 source rows write, the filtered view may be rebuilt at most four
        // times; the failure message shows the count.
        QVERIFY2(dest->viewBuilds() - builds <= 4, qPrintable(QString::number(dest->viewBuilds() - builds)));
    }
}

QTEST_GUILESS_MAIN(tst_Merge)
#include "tst_merge.moc"
