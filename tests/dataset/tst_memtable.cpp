/*
 * Checks MemTable through its public calls, mostly against an independent reference: stable
 * sorting that keeps the cursor on its row, an order held during a loop and applied once on
 * release, hash-index locate against a plain list scan, per-column edits against a table that
 * stores whole rows, row compaction after holes, aggregates, whole-column reads and structure
 * copies. Most cases build rows with the Fixtures.h helpers, change them, and end with
 * KW_CHECK_SANE on the table. Two local helpers, WholeRowTable and fillMixedTable, support the
 * edit comparison. Many cases compare the view's order, by ID, with an expected list.
 */
#include "Fixtures.h"

#include <QRandomGenerator>

#include <cmath>

using namespace kw::data;
using namespace kw::data::test;

// Qt Test runs each private slot as one test case; a slot ending in _data supplies the rows that
// the slot of the same name fetches with QFETCH.
class tst_MemTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sortKeepsOrderAndCursor();
    void sortOptions();
    void heldOrderIsAppliedOnceAtTheEnd();
    void sortMatchesReference_data();
    void sortMatchesReference();
    void indexedLocateMatchesScan();
    void postedRowKeepsCursorInSortedTable();
    void fieldEditMatchesWholeRowUpdate_data();
    void fieldEditMatchesWholeRowUpdate();
    void rowsMoveOutOfHolesLeftByEdits();
    void aggregate_data();
    void aggregate();
    void aggregateErrors();
    void columnReadMatchesRowByRowRead();
    void structureCopy();
    void createAndEmpty();
};

void tst_MemTable::sortKeepsOrderAndCursor()
{
    auto t = studentTable();
    addStudent(*t, 1, QStringLiteral("a"), 1.0, QStringLiteral("65003"));
    addStudent(*t, 2, QStringLiteral("b"), 2.0, QStringLiteral("65001"));
    addStudent(*t, 3, QStringLiteral("c"), 3.0, QStringLiteral("65003"));
    addStudent(*t, 4, QStringLiteral("d"), 4.0, QString());
    // The cursor is put on ID 3 before sorting, so the check after the sort shows that it followed
    // its row rather than its position.
    t->locate(QStringLiteral("ID"), 3);
    t->sortOn(QStringLiteral("GROUPID"));
    QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 3); // the cursor stays on its row
    KW_CHECK_SANE(*t);
    QCOMPARE(ids(*t), (QList<int>{4, 2, 1, 3})); // empty text first, equal keys keep arrival order

    // Rows posted later take their place in the order.
    addStudent(*t, 5, QStringLiteral("e"), 5.0, QStringLiteral("65002"));
    // The new row's group 65002 falls between 65001 and 65003, so the order becomes 4, 2, 5, 1, 3
    // and the cursor is on the new row at record 3.
    QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 5);
    QCOMPARE(t->recNo(), 3);
    t->first();
    t->edit();
    t->fieldByName(QStringLiteral("GROUPID"))->setAsString(QStringLiteral("65009"));
    t->post();
    QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 4);
    // Row 4 had the empty group, which sorts first; at 65009 it moves past every other group to
    // record 5, and the cursor goes with it.
    QCOMPARE(t->recNo(), 5);
    QCOMPARE(ids(*t), (QList<int>{2, 5, 1, 3, 4}));
    KW_CHECK_SANE(*t);

    // Closing ends the order; rows stay where they are.
    t->close();
    // After reopening, row 6 with "00000" would sort first under the old order, so finding it last
    // shows that no order is kept.
    t->open();
    addStudent(*t, 6, QStringLiteral("f"), 6.0, QStringLiteral("00000"));
    QCOMPARE(ids(*t), (QList<int>{2, 5, 1, 3, 4, 6}));
}

void tst_MemTable::sortOptions()
{
    auto t = studentTable();
    addStudent(*t, 1, QStringLiteral("b"), 2.0, QStringLiteral("x"));
    addStudent(*t, 2, QStringLiteral("B"), QVariant(), QStringLiteral("x"));
    addStudent(*t, 3, QStringLiteral("a"), 10.0, QStringLiteral("x"));
    // As numbers 2 comes before 10, whereas as text "10" would come before "2"; the null score of
    // row 2 precedes any number.
    t->sortOn(QStringLiteral("SCORE"));
    QCOMPARE(ids(*t), (QList<int>{2, 1, 3})); // numbers compare as numbers, null first
    t->sortOn(QStringLiteral("SCORE"), SortOption::Descending);
    // Descending reverses the whole order, so the null score now comes last.
    QCOMPARE(ids(*t), (QList<int>{3, 1, 2}));
    t->sortOn(QStringLiteral("NAME"));
    QCOMPARE(ids(*t), (QList<int>{2, 3, 1})); // "B" < "a" < "b" by code point
    t->sortOn(QStringLiteral("NAME"), SortOption::CaseInsensitive);
    QCOMPARE(ids(*t), (QList<int>{3, 2, 1})); // "B" and "b" tie and keep the order they had
    KW_CHECK_SANE(*t);
}

// While the order is held, changed and new rows stay where they are put (positions stay the rows'
// identities for a loop writing the sort field); the release sorts once, equal rows keeping the
// order they had, and the cursor and a row still being edited stay on their rows.
void tst_MemTable::heldOrderIsAppliedOnceAtTheEnd()
{
    auto t = studentTable();
    for (int id = 1; id <= 5; ++id)
        addStudent(*t, id, QStringLiteral("n%1").arg(id), double(id), QStringLiteral("g"));
    t->sortOn(QStringLiteral("SCORE"), SortOption::Descending);
    QCOMPARE(ids(*t), (QList<int>{5, 4, 3, 2, 1}));

    t->holdOrder();
    t->first();
    for (int row = 0; row < 5; ++row) { // every score becomes 10 − score: the order reverses
        t->edit();
        // Rows 5 to 1 hold scores 5 to 1 and become 5 to 9, the reverse of the descending order,
        // yet each stays at its record while the order is held.
        t->fieldByName(QStringLiteral("SCORE"))->setAsFloat(10.0 - t->fieldByName(QStringLiteral("SCORE"))->asFloat());
        t->post();
        QCOMPARE(t->recNo(), row + 1); // the row stayed where it was
        t->next();
    }
    // Score 7.0 would sort among the middle rows, but while held it stays at the end where it was
    // appended.
    addStudent(*t, 6, QStringLiteral("n6"), 7.0, QStringLiteral("g"));
    QCOMPARE(t->recNo(), 6); // a new row too
    QCOMPARE(ids(*t), (QList<int>{5, 4, 3, 2, 1, 6}));
    KW_CHECK_SANE(*t);

    t->locate(QStringLiteral("ID"), 4); // 6.0
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("pending"));
    // Releasing while row 4 is still in Edit sorts the table but leaves the edit pending; the post
    // that follows writes the new name onto row 4.
    t->releaseOrder();
    QCOMPARE(t->state(), DataSetState::Edit);
    t->post();
    QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 4);
    QCOMPARE(t->fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("pending"));
    // Scores 9, 8, 7, 7, 6, 5: rows 3 and 6 tie and keep the order they had while held.
    QCOMPARE(ids(*t), (QList<int>{1, 2, 3, 6, 4, 5}));
    KW_CHECK_SANE(*t);
}

void tst_MemTable::sortMatchesReference_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("descending");
    QTest::addRow("text sharing long prefixes") << "NAME" << false;
    QTest::addRow("text descending") << "NAME" << true;
    QTest::addRow("negative and positive numbers") << "SCORE" << false;
    QTest::addRow("numbers descending") << "SCORE" << true;
    QTest::addRow("integers with ties") << "GROUPID" << false;
}

void tst_MemTable::sortMatchesReference()
{
    // The order must equal a plain stable sort of the values, nulls first (last when descending),
    // ties in arrival order — also where values share more leading bytes than the sort compares first.
    QFETCH(QString, field);
    QFETCH(bool, descending);
    auto t = studentTable();
    // A fixed seed makes the same rows on every run, so a failure can be reproduced.
    QRandomGenerator rng(7);
    struct Row { int id; QVariant key; };
    QList<Row> rows;
    for (int i = 0; i < 2000; ++i) {
        // About one score in twenty is null.
        const bool null = rng.bounded(20) == 0;
        // Every name shares a long prefix and differs only in a three-digit suffix from 300
        // values, so ties are common and a comparison must look past many equal leading bytes.
        const QString name = QStringLiteral("第一考场座位号前缀相同的学生%1").arg(rng.bounded(300), 3, 10, QLatin1Char('0'));
        // bounded(2001) gives 0 to 2000, so scores run from -125 to 125 in steps of 0.125, each
        // exact in a double.
        const double score = (rng.bounded(2001) - 1000) / 8.0;
        const QString group = QString::number(rng.bounded(10));
        addStudent(*t, i, name, null ? QVariant() : QVariant(score), group);
        // The reference list keeps the same key that the table sorts on, in arrival order.
        if (field == QLatin1String("NAME"))
            rows.push_back({i, name});
        else if (field == QLatin1String("SCORE"))
            rows.push_back({i, null ? QVariant() : QVariant(score)});
        else
            rows.push_back({i, group});
    }
    // std::stable_sort keeps equal keys in their arrival order, which the table must also do.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) {
        auto less = [](const QVariant &x, const QVariant &y) {
            // A null is less than any value and two nulls tie; because descending swaps the
            // arguments, nulls then come last.
            if (!x.isValid() || !y.isValid())
                return !x.isValid() && y.isValid();
            // Scores compare as doubles; every other key compares as QString, by UTF-16 code unit.
            if (x.metaType().id() == QMetaType::Double)
                return x.toDouble() < y.toDouble();
            return x.toString() < y.toString();
        };
        return descending ? less(b.key, a.key) : less(a.key, b.key);
    });
    // Empty SortOptions sort ascending.
    t->sortOn(field, descending ? SortOptions(SortOption::Descending) : SortOptions());
    QList<int> want;
    for (const Row &r : rows)
        want.push_back(r.id);
    QCOMPARE(ids(*t), want);
    KW_CHECK_SANE(*t);
}

void tst_MemTable::indexedLocateMatchesScan()
{
    // Large enough that locate goes through the hash index; the answers must equal a plain scan,
    // also after the rows change under the index.
    auto t = studentTable();
    // A fixed seed makes the data and the searches the same on every run.
    QRandomGenerator rng(20261213);
    struct Row { int id; QString name; QString group; };
    QList<Row> rows;
    for (int i = 0; i < 3000; ++i) {
        // 3000 rows over 800 names and 40 groups mean a name appears about four times, so locate
        // must return the first of several matches.
        Row r{i, QStringLiteral("N%1").arg(rng.bounded(800)), QStringLiteral("G%1").arg(rng.bounded(40))};
        // Every seventh row's name becomes lower case, so a case-insensitive search can find a row
        // that a case-sensitive one misses.
        if (i % 7 == 0)
            r.name = r.name.toLower();
        rows.push_back(r);
        addStudent(*t, r.id, r.name, QVariant(), r.group);
    }
    // The reference answer: the ID of the first row in the list's order whose name matches and,
    // when a group is given, whose group is equal too; -1 when no row matches.
    auto scan = [&](const QString &name, const QString &group, Qt::CaseSensitivity cs) {
        for (const Row &r : rows) {
            if (r.name.compare(name, cs) == 0 && (group.isEmpty() || r.group == group))
                return r.id;
        }
        return -1;
    };
    auto check = [&](int rounds) {
        for (int k = 0; k < rounds; ++k) {
            // Names up to N819 include twenty that no row holds, so misses are tested too.
            const QString name = QStringLiteral("N%1").arg(rng.bounded(820));
            const QString group = QStringLiteral("G%1").arg(rng.bounded(40));
            const int want1 = scan(name, QString(), Qt::CaseSensitive);
            // A found row is turned into its ID and a miss into -1, so the answer compares
            // directly with the scan.
            QCOMPARE(t->locate(QStringLiteral("NAME"), name) ? int(t->fieldByName(QStringLiteral("ID"))->asInteger()) : -1, want1);
            const int want2 = scan(name, group, Qt::CaseSensitive);
            QCOMPARE(t->locate(QStringLiteral("NAME;GROUPID"), QVariantList{name, group})
                         ? int(t->fieldByName(QStringLiteral("ID"))->asInteger()) : -1, want2);
            // The lower-cased key searched without regard to case should find rows named both "N…"
            // and "n…".
            const int want3 = scan(name.toLower(), QString(), Qt::CaseInsensitive);
            QCOMPARE(t->locate(QStringLiteral("NAME"), name.toLower(), LocateOption::CaseInsensitive)
                         ? int(t->fieldByName(QStringLiteral("ID"))->asInteger()) : -1, want3);
        }
    };
    check(300);
    KW_CHECK_SANE(*t);

    // Delete some rows, rename some, insert some in the middle: the index follows.
    for (int k = 0; k < 200; ++k) {
        // The victim is chosen from the list, which mirrors the table's rows in the same order, so
        // removing or renaming it keeps both in step.
        const int victim = int(rng.bounded(rows.size()));
        QVERIFY(t->locate(QStringLiteral("ID"), rows[victim].id));
        // One change in three deletes a row; the others rename it to another random name.
        if (k % 3 == 0) {
            t->deleteRecord();
            rows.removeAt(victim);
        } else {
            t->edit();
            rows[victim].name = QStringLiteral("N%1").arg(rng.bounded(800));
            t->fieldByName(QStringLiteral("NAME"))->setAsString(rows[victim].name);
            t->post();
        }
    }
    // With the cursor at record 10, each insert lands at index 9 of the list, ahead of the row
    // inserted before it, because the cursor stays on the posted row.
    t->setRecNo(10);
    for (int k = 0; k < 20; ++k) {
        t->insert();
        t->fieldByName(QStringLiteral("ID"))->setAsInteger(10000 + k);
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("N5"));
        t->fieldByName(QStringLiteral("GROUPID"))->setAsString(QStringLiteral("G1"));
        t->post();
        rows.insert(9, Row{10000 + k, QStringLiteral("N5"), QStringLiteral("G1")});
    }
    KW_CHECK_SANE(*t);
    check(300);

    // A filter applies to indexed searches too.
    t->setOnFilterRecord([](DataSet &ds) { return ds.fieldByName(QStringLiteral("GROUPID"))->asString() != QLatin1String("G1"); });
    t->setFiltered(true);
    QVERIFY(!t->locate(QStringLiteral("ID"), 10005));
    KW_CHECK_SANE(*t);
}

void tst_MemTable::postedRowKeepsCursorInSortedTable()
{
    auto t = studentTable();
    for (int i = 0; i < 200; ++i)
        addStudent(*t, i, QStringLiteral("n%1").arg(i), double(i), QStringLiteral("%1").arg(i % 10));
    t->sortOn(QStringLiteral("GROUPID;ID"));
    QVERIFY(t->locate(QStringLiteral("ID"), 57));
    t->edit();
    // ID 57 moves from group "7" to "0", where IDs 0, 10, …, 190 sort by ID; 57 falls after 50, so
    // it is at record 7.
    t->fieldByName(QStringLiteral("GROUPID"))->setAsString(QStringLiteral("0"));
    t->post();
    QCOMPARE(t->fieldByName(QStringLiteral("ID"))->asInteger(), 57);
    QCOMPARE(t->recNo(), 7); // after 0,10,…,50 in group "0"
    KW_CHECK_SANE(*t);
}

void tst_MemTable::aggregate_data()
{
    QTest::addColumn<QVariantList>("scores");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QVariantList>("expected");
    const QVariant null;
    // The mean is 5 and the squared deviations sum to 32; divided by n − 1 = 7 this gives the
    // sample standard deviation.
    QTest::addRow("deviation and mean")
        << QVariantList{2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0} << "SCORE:STDDEV;SCORE:AVG"
        << QVariantList{std::sqrt(32.0 / 7.0), 5.0};
    // Only 1 and 3 count: mean 2, squared deviations 1 + 1 = 2 over n − 1 = 1, count 2, sum 4.
    QTest::addRow("nulls are not counted")
        << QVariantList{1.0, null, 3.0, null} << "SCORE:STDDEV;SCORE:AVG;SCORE:COUNT;SCORE:SUM"
        << QVariantList{std::sqrt(2.0), 2.0, 2LL, 4.0};
    // One value gives a deviation of 0 rather than a division by n − 1 = 0.
    QTest::addRow("one value deviates by 0") << QVariantList{null, null, 7.0, null, null} << "SCORE:STDDEV;SCORE:AVG"
                                             << QVariantList{0.0, 7.0};
    // With no values SUM and COUNT are 0 and STDDEV is 0, while AVG and MIN are null.
    QTest::addRow("no values") << QVariantList{} << "SCORE:STDDEV;SCORE:AVG;SCORE:SUM;SCORE:COUNT;SCORE:MIN"
                               << QVariantList{0.0, null, 0.0, 0LL, null};
    // Field and function names match regardless of case.
    QTest::addRow("min and max") << QVariantList{3.5, -1.0, null, 12.0} << "score:min;score:MAX"
                                 << QVariantList{-1.0, 12.0};
}

void tst_MemTable::aggregate()
{
    QFETCH(QVariantList, scores);
    QFETCH(QString, spec);
    QFETCH(QVariantList, expected);
    auto t = studentTable();
    int id = 0;
    for (const QVariant &s : scores) {
        ++id;
        // Odd IDs go to group A and even ones to B, so the filter below hides about half the rows.
        addStudent(*t, id, QStringLiteral("x"), s, id % 2 ? QStringLiteral("A") : QStringLiteral("B"));
    }
    // A filter does not limit aggregates: they always cover every row.
    t->setOnFilterRecord([](DataSet &ds) { return ds.fieldByName(QStringLiteral("GROUPID"))->asString() == QLatin1String("A"); });
    t->setFiltered(true);
    const QVariantList got = t->aggregate(spec);
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        // Nullness must agree first; only non-null results are then compared as numbers within
        // 1e-12.
        QCOMPARE(got[i].isValid(), expected[i].isValid());
        if (expected[i].isValid())
            QVERIFY2(qAbs(got[i].toDouble() - expected[i].toDouble()) < 1e-12,
                     qPrintable(QStringLiteral("%1: got %2, want %3").arg(i).arg(got[i].toDouble()).arg(expected[i].toDouble())));
    }
}

void tst_MemTable::aggregateErrors()
{
    auto t = studentTable();
    addStudent(*t, 1, QStringLiteral("张三"), 1.0, QStringLiteral("A"));
    // An unknown function, an unknown field, a spec without a function and text that holds no
    // number each throw DataError.
    QVERIFY_THROWS_EXCEPTION(DataError, t->aggregate(QStringLiteral("SCORE:MEDIAN")));
    QVERIFY_THROWS_EXCEPTION(DataError, t->aggregate(QStringLiteral("NOPE:AVG")));
    QVERIFY_THROWS_EXCEPTION(DataError, t->aggregate(QStringLiteral("SCORE")));
    QVERIFY_THROWS_EXCEPTION(DataError, t->aggregate(QStringLiteral("NAME:AVG"))); // text that is no number
    // Text holding numbers aggregates as numbers.
    QCOMPARE(t->aggregate(QStringLiteral("GROUPID:COUNT")).first().toLongLong(), 1);
    // A closed table cannot be aggregated.
    t->close();
    QVERIFY_THROWS_EXCEPTION(DataError, t->aggregate(QStringLiteral("SCORE:AVG")));
}

// A whole column read straight from the rows must give, for every kind of number column, what
// reading the view row by row with asFloat() gives: nulls as 0, money in units, dates as day numbers,
// numeric text parsed, only the filtered view's rows and in its order.
void tst_MemTable::columnReadMatchesRowByRowRead()
{
    MemTable t(QStringLiteral("mixed"));
    t.fieldDefs().add(QStringLiteral("I"), FieldType::Integer);
    t.fieldDefs().add(QStringLiteral("F"), FieldType::Float);
    t.fieldDefs().add(QStringLiteral("M"), FieldType::Currency);
    t.fieldDefs().add(QStringLiteral("D"), FieldType::DateTime);
    t.fieldDefs().add(QStringLiteral("B"), FieldType::Boolean);
    t.fieldDefs().add(QStringLiteral("S"), FieldType::String, 10);
    t.createTable();
    t.open();
    for (int r = 0; r < 40; ++r) {
        t.append();
        // Rows 3, 10, 17, 24, 31 and 38 are left null in every column.
        if (r % 7 != 3) {
            t.fieldByName(QStringLiteral("I"))->setAsInteger(r * 1000 - 7000);
            t.fieldByName(QStringLiteral("F"))->setAsFloat(r / 8.0 - 2.0);
            t.fieldByName(QStringLiteral("M"))->setAsCurrency(r * 1.2345);
            // The day cycles through 1 to 28, so every date is valid.
            t.fieldByName(QStringLiteral("D"))->setAsDateTime(QDateTime(QDate(2026, 6, 1 + r % 28), QTime(r % 24, 30)));
            t.fieldByName(QStringLiteral("B"))->setAsBoolean(r % 2);
            t.fieldByName(QStringLiteral("S"))->setAsString(QString::number(r * 0.5));
        }
        t.post();
    }
    t.setOnFilterRecord([](DataSet &ds) {
        const Field *i = ds.fieldByName(QStringLiteral("I"));
        return i->isNull() || i->asInteger() % 3000 != 0;
    });
    for (const bool filtered : {false, true}) {
        t.setFiltered(filtered);
        for (const char *name : {"I", "F", "M", "D", "B", "S"}) {
            const Field *f = t.fieldByName(QLatin1String(name));
            std::vector<double> rowByRow;
            // Each row of the current view is read through its fields with asFloat(), which is the
            // reference for the column read.
            for (int r = 0; r < t.recordCount(); ++r)
                t.readRow(r, [&] { rowByRow.push_back(f->asFloat()); });
            // The comparison is exact, so the column read must convert each kind of value exactly
            // as asFloat() does.
            const std::vector<double> column = t.viewFloats(*f);
            QVERIFY2(column == rowByRow, qPrintable(QStringLiteral("%1, filter %2").arg(QLatin1String(name)).arg(filtered)));
        }
    }
    t.setFiltered(false);
    t.edit();
    // Text that holds no number makes the whole-column read throw.
    t.fieldByName(QStringLiteral("S"))->setAsString(QStringLiteral("seven"));
    t.post();
    QVERIFY_THROWS_EXCEPTION(DataError, t.viewFloats(*t.fieldByName(QStringLiteral("S"))));
}

void tst_MemTable::structureCopy()
{
    MemTable groups(QStringLiteral("groups"));
    groups.fieldDefs().add(QStringLiteral("CODE"), FieldType::String, 10);
    groups.fieldDefs().add(QStringLiteral("TITLE"), FieldType::WideString, 20);
    groups.open();

    MemTable src(QStringLiteral("src"));
    // The fourth argument marks ID as required, which the copy must keep.
    src.fieldDefs().add(QStringLiteral("ID"), FieldType::Integer, 0, true);
    src.fieldDefs().add(QStringLiteral("GROUPID"), FieldType::String, 10);
    // A calculated field, which copyStructureFrom must leave out.
    src.addField(QStringLiteral("CALC"), FieldType::Integer, 0, FieldKind::Calculated);
    Field *look = src.addField(QStringLiteral("GROUPTITLE"), FieldType::WideString, 20, FieldKind::Lookup);
    FieldAttributes la = look->attributes();
    la.keyFields = QStringLiteral("GROUPID");
    la.lookupKeyFields = QStringLiteral("CODE");
    la.lookupResultField = QStringLiteral("TITLE");
    look->setAttributes(la);
    // The lookup points at the groups table, and the copy must point at the same one.
    look->setLookupDataSet(&groups);
    src.open();
    Field *gid = src.fieldByName(QStringLiteral("GROUPID"));
    FieldAttributes ga = gid->attributes();
    ga.displayLabel = QStringLiteral("学校代码");
    ga.displayWidth = 12;
    ga.visible = false;
    ga.readOnly = true;
    ga.alignment = Qt::AlignCenter;
    ga.editMask = QStringLiteral("00000");
    ga.displayFormat = QStringLiteral("0");
    ga.tag = 3;
    gid->setAttributes(ga);

    MemTable dst(QStringLiteral("dst"));
    // OLD belongs only to the destination and must be gone once the structure is copied over it.
    dst.fieldDefs().add(QStringLiteral("OLD"), FieldType::Integer);
    dst.open();
    // Copying the structure leaves the destination closed, with only the source's ID and GROUPID
    // as field definitions.
    dst.copyStructureFrom(src);
    QVERIFY(!dst.active());
    QCOMPARE(dst.fieldDefs().count(), 2);
    QCOMPARE(dst.fieldDefs().at(0).name, QStringLiteral("ID"));
    QVERIFY(dst.fieldDefs().at(0).required);
    dst.open();
    QStringList names;
    for (int i = 0; i < dst.fieldCount(); ++i)
        names << dst.field(i)->fieldName();
    // Calculated fields are not taken; lookup fields keep their place among the others.
    QCOMPARE(names, (QStringList{QStringLiteral("GROUPTITLE"), QStringLiteral("ID"), QStringLiteral("GROUPID")}));
    QCOMPARE(dst.fieldByName(QStringLiteral("GROUPTITLE"))->kind(), FieldKind::Lookup);
    QCOMPARE(dst.fieldByName(QStringLiteral("GROUPTITLE"))->lookupDataSet(), &groups);
    const FieldAttributes &copied = dst.fieldByName(QStringLiteral("GROUPID"))->attributes();
    QCOMPARE(copied.displayLabel, ga.displayLabel);
    QCOMPARE(copied.displayWidth, 12);
    QCOMPARE(copied.visible, false);
    QCOMPARE(copied.readOnly, true);
    QCOMPARE(copied.alignment, Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(copied.editMask, ga.editMask);
    QCOMPARE(copied.tag, 3);
    QCOMPARE(dst.fieldByName(QStringLiteral("GROUPTITLE"))->attributes().lookupResultField, QStringLiteral("TITLE"));
    QVERIFY(!dst.findField(QStringLiteral("OLD")));
    KW_CHECK_SANE(dst);
}

void tst_MemTable::createAndEmpty()
{
    auto t = studentTable();
    for (int i = 0; i < 100; ++i)
        addStudent(*t, i, QStringLiteral("学生%1").arg(i), double(i), QStringLiteral("G"));
    // 100 rows must hold more than 20 bytes each.
    QVERIFY(t->storageBytes() > 100 * 20);
    t->locate(QStringLiteral("ID"), 50); // builds an index that emptying must drop
    // Emptying keeps the table open but drops every row.
    t->emptyTable();
    QVERIFY(t->active());
    QCOMPARE(t->recordCount(), 0);
    QVERIFY(t->bof() && t->eof());
    KW_CHECK_SANE(*t);
    addStudent(*t, 1, QStringLiteral("a"), 1.0, QStringLiteral("G"));
    // The new row is found, so locate is not answering from the dropped index.
    QVERIFY(t->locate(QStringLiteral("ID"), 1));
    // createTable closes the table and drops its rows.
    t->createTable();
    QVERIFY(!t->active());
    t->open();
    QCOMPARE(t->recordCount(), 0);
    KW_CHECK_SANE(*t);
}

namespace {

// The same table storing every post of an edit as a whole new row, the way a storage without a
// column update does: what the column update of MemTable is compared against.
class WholeRowTable : public MemTable
{
public:
    using MemTable::MemTable;

protected:
    // Calls DataSet's implementation directly, skipping MemTable's own, so only how an edit is
    // stored differs from MemTable.
    qsizetype storageUpdateColumns(qsizetype pos, const std::vector<int> &columns,
                                   const std::vector<Cell> &values) override
    {
        return DataSet::storageUpdateColumns(pos, columns, values);
    }
};

// Numbers, nulls and text of several lengths (ASCII and not), bytes and a memo.
void fillMixedTable(MemTable &t)
{
    t.fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
    t.fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20);
    t.fieldDefs().add(QStringLiteral("SCORE"), FieldType::Float);
    t.fieldDefs().add(QStringLiteral("GROUPID"), FieldType::String, 10);
    t.fieldDefs().add(QStringLiteral("PHOTO"), FieldType::Blob);
    t.fieldDefs().add(QStringLiteral("NOTE"), FieldType::Memo);
    t.createTable();
    t.open();
    for (int i = 0; i < 150; ++i) {
        t.append();
        t.fieldByName(QStringLiteral("ID"))->setAsInteger(i);
        // Every ninth name is null; multiples of 4 get Chinese text and the rest ASCII, so stored
        // text varies in length and encoding.
        if (i % 9 != 0)
            t.fieldByName(QStringLiteral("NAME"))->setAsString(i % 4 == 0 ? QStringLiteral("学生%1").arg(i % 13)
                                                                          : QStringLiteral("n%1").arg(i % 17));
        if (i % 5 != 0)
            t.fieldByName(QStringLiteral("SCORE"))->setAsFloat(i % 11 == 0 ? -0.0 : (i % 23) * 1.5);
        // Every sixth group is set to empty text.
        t.fieldByName(QStringLiteral("GROUPID"))->setAsString(i % 6 == 0 ? QString() : QStringLiteral("G%1").arg(i % 12));
        if (i % 3 == 0)
            t.fieldByName(QStringLiteral("PHOTO"))->setAsBytes(QByteArray(i % 7, char(i)));
        if (i % 2 == 0)
            t.fieldByName(QStringLiteral("NOTE"))->setAsString(QString(i % 40, QChar(u'备')));
        t.post();
    }
}

// Every value of every row of the view, in view order.
QList<QVariantList> tableRows(DataSet &t)
{
    QList<QVariantList> rows;
    for (int r = 0; r < t.recordCount(); ++r) {
        QVariantList row;
        // Each field contributes its value and its null flag, so a null and an empty value differ.
        t.readRow(r, [&] {
            for (int f = 0; f < t.fieldCount(); ++f)
                row << t.field(f)->value() << t.field(f)->isNull();
        });
        rows << row;
    }
    return rows;
}

} // namespace

void tst_MemTable::fieldEditMatchesWholeRowUpdate_data()
{
    // An edit writes only the fields it changed back into the stored row; the table must end up
    // exactly as when the whole row is stored again: values, nulls, sizes, order, indexes, cursor.
    QTest::addColumn<QString>("sortFields");
    QTest::addColumn<QStringList>("indexKeys"); // searched before the edits, so their indexes exist
    QTest::addColumn<QVariantList>("writes");   // field name, value (invalid: null), …

    // Twenty characters, which fill NAME's size of 20.
    const QString grown = QStringLiteral("一二三四五六七八九十一二三四五六七八九十");
    const QVariant null;
    QTest::newRow("integer") << QString() << QStringList{QStringLiteral("ID")}
                             << QVariantList{QStringLiteral("ID"), 5000};
    QTest::newRow("float to null and back") << QString() << QStringList{QStringLiteral("SCORE")}
                                            << QVariantList{QStringLiteral("SCORE"), null, QStringLiteral("SCORE"), 2.5};
    QTest::newRow("float to null") << QString() << QStringList{QStringLiteral("SCORE")}
                                   << QVariantList{QStringLiteral("SCORE"), null};
    QTest::newRow("negative zero") << QString() << QStringList{QStringLiteral("SCORE")}
                                   << QVariantList{QStringLiteral("SCORE"), -0.0};
    QTest::newRow("text grows") << QString() << QStringList{QStringLiteral("NAME"), QStringLiteral("GROUPID")}
                                << QVariantList{QStringLiteral("NAME"), grown};
    QTest::newRow("text same size") << QString() << QStringList{QStringLiteral("NAME")}
                                    << QVariantList{QStringLiteral("GROUPID"), QStringLiteral("H7")};
    // A non-null empty string, unlike the null of the next case.
    QTest::newRow("text shrinks to empty") << QString() << QStringList{QStringLiteral("NAME")}
                                           << QVariantList{QStringLiteral("NAME"), QString(QLatin1String(""))};
    QTest::newRow("text to null") << QString() << QStringList{QStringLiteral("NAME")}
                                  << QVariantList{QStringLiteral("NAME"), null};
    // The explicit length keeps the bytes after the leading zero byte.
    QTest::newRow("bytes and memo") << QString() << QStringList{QStringLiteral("GROUPID")}
                                    << QVariantList{QStringLiteral("PHOTO"), QByteArray("\x00\x01 photo", 9),
                                                    QStringLiteral("NOTE"), QString(300, QChar(u'长'))};
    // "ID;GROUPID" is one index over both fields together.
    QTest::newRow("bytes to null, memo shrinks") << QString() << QStringList{QStringLiteral("ID;GROUPID")}
                                                 << QVariantList{QStringLiteral("PHOTO"), null,
                                                                 QStringLiteral("NOTE"), QStringLiteral("x")};
    // A row of 64 KiB or more keeps 4-byte text offsets instead of 2-byte ones.
    QTest::newRow("memo past 64 KiB") << QString() << QStringList{QStringLiteral("NAME")}
                                      << QVariantList{QStringLiteral("NOTE"), QString(30000, QChar(u'长')),
                                                      QStringLiteral("NAME"), grown};
    QTest::newRow("memo past 64 KiB and back") << QString() << QStringList{QStringLiteral("GROUPID")}
                                               << QVariantList{QStringLiteral("NOTE"), QString(30000, QChar(u'长')),
                                                               QStringLiteral("NAME"), grown, QStringLiteral("NOTE"),
                                                               QString(21800, QChar(u'长'))};
    // NAME is written twice and the later value "b" is the one posted.
    QTest::newRow("several fields, one twice")
        << QString() << QStringList{QStringLiteral("ID;GROUPID"), QStringLiteral("SCORE")}
        << QVariantList{QStringLiteral("ID"), 7, QStringLiteral("NAME"), grown, QStringLiteral("GROUPID"),
                        QStringLiteral("G1"), QStringLiteral("NAME"), QStringLiteral("b"), QStringLiteral("SCORE"), 1.0};
    QTest::newRow("number beside an index on text") << QString() << QStringList{QStringLiteral("NAME")}
                                                    << QVariantList{QStringLiteral("SCORE"), 99.0};
    // The trailing '*' makes locateFirst search without regard to case.
    QTest::newRow("case-insensitive index") << QString() << QStringList{QStringLiteral("NAME*")}
                                            << QVariantList{QStringLiteral("NAME"), QStringLiteral("N3")};
    // An edit that writes nothing must still post without changing the table.
    QTest::newRow("nothing written") << QString() << QStringList{QStringLiteral("NAME")} << QVariantList{};
    // In a sorted table an edit of a sort field moves the row, which both tables must do alike.
    QTest::newRow("sorted on the edited text") << QStringLiteral("NAME;ID") << QStringList{QStringLiteral("NAME")}
                                               << QVariantList{QStringLiteral("NAME"), QStringLiteral("m")};
    QTest::newRow("sorted on the edited number") << QStringLiteral("SCORE") << QStringList{QStringLiteral("SCORE")}
                                                 << QVariantList{QStringLiteral("SCORE"), 10.0};
    QTest::newRow("sorted elsewhere") << QStringLiteral("GROUPID;ID") << QStringList{}
                                      << QVariantList{QStringLiteral("NOTE"), grown, QStringLiteral("SCORE"), null};
}

void tst_MemTable::fieldEditMatchesWholeRowUpdate()
{
    QFETCH(QString, sortFields);
    QFETCH(QStringList, indexKeys);
    QFETCH(QVariantList, writes);

    MemTable columns(QStringLiteral("columns"));
    WholeRowTable whole(QStringLiteral("whole"));
    fillMixedTable(columns);
    fillMixedTable(whole);
    // Both tables get the same sort, so their views start in the same order.
    for (DataSet *t : {static_cast<DataSet *>(&columns), static_cast<DataSet *>(&whole)}) {
        if (!sortFields.isEmpty())
            static_cast<MemTable *>(t)->sortOn(sortFields);
    }
    auto locateFirst = [](DataSet &t, const QString &keys) -> int {
        // "NAME*" searches NAME without regard to case; the key values are those of row 40.
        const bool ci = keys.endsWith(QLatin1Char('*'));
        const QString fields = ci ? keys.chopped(1) : keys;
        QVariantList values;
        // The search keys are taken from view row 40 before any edit.
        t.readRow(40, [&] {
            for (Field *f : t.fieldList(fields))
                values << f->value();
        });
        // One field is searched with its value alone, several with a list of values.
        const bool found = t.locate(fields, values.size() == 1 ? values.first() : QVariant(values),
                                    ci ? LocateOptions(LocateOption::CaseInsensitive) : LocateOptions());
        return found ? int(t.fieldByName(QStringLiteral("ID"))->asInteger()) : -1;
    };
    // These searches build the indexes before the edits, so the edits must keep them up to date.
    for (const QString &keys : indexKeys)
        QCOMPARE(locateFirst(columns, keys), locateFirst(whole, keys));

    // Every fourth stored row by its ID (rows move in a sorted table), then the view row by row.
    for (int id = 0; id < 150; id += 4) {
        for (MemTable *t : {static_cast<MemTable *>(&columns), static_cast<MemTable *>(&whole)}) {
            QVERIFY(t->locate(QStringLiteral("ID"), id));
            t->edit();
            // Writes come in pairs of field name and value; an invalid QVariant sets the field to
            // null.
            for (qsizetype w = 0; w + 1 < writes.size(); w += 2)
                t->fieldByName(writes[w].toString())->setValue(writes[w + 1]);
            // Read back before the post: written fields give the new value, the others the stored one.
            const QVariantList pending = tableRows(*t).value(t->recNo() - 1);
            QVariantList shown;
            for (int f = 0; f < t->fieldCount(); ++f)
                shown << t->field(f)->value() << t->field(f)->isNull();
            if (writes.isEmpty())
                QCOMPARE(shown, pending);
            t->post();
            KW_CHECK_SANE(*t);
        }
        // Sorted tables move an edited row, so both cursors must land at the same record on the
        // same row.
        QCOMPARE(columns.recNo(), whole.recNo());
        QCOMPARE(columns.fieldByName(QStringLiteral("ID"))->asInteger(), whole.fieldByName(QStringLiteral("ID"))->asInteger());
    }
    QCOMPARE(tableRows(columns), tableRows(whole));
    // The two ways of storing an edit must also take the same number of bytes.
    QCOMPARE(columns.storageBytes(), whole.storageBytes());
    for (const QString &keys : indexKeys)
        QCOMPARE(locateFirst(columns, keys), locateFirst(whole, keys));
    // The indexes answer for the new values too.
    for (qsizetype w = 0; w + 1 < writes.size(); w += 2) {
        const QString field = writes[w].toString();
        // Null values and the byte field are not searched; every other written value must be found
        // on the same row in both tables.
        if (writes[w + 1].isValid() && field != QLatin1String("PHOTO")) {
            const bool a = columns.locate(field, writes[w + 1]);
            QCOMPARE(a, whole.locate(field, writes[w + 1]));
            if (a)
                QCOMPARE(columns.fieldByName(QStringLiteral("ID"))->asInteger(),
                         whole.fieldByName(QStringLiteral("ID"))->asInteger());
        }
    }
    KW_CHECK_SANE(columns);
    KW_CHECK_SANE(whole);
}

void tst_MemTable::rowsMoveOutOfHolesLeftByEdits()
{
    // Rows are cut from shared blocks; edits that change a row's size and deletes leave holes there.
    // Once the holes are half of the blocks the rows move to fresh ones: every value, the order, the
    // cursor's row and the hash indexes must come through, and the memory held stays bounded.
    auto t = studentTable();
    // Enough rows that the edits below leave many holes in the shared blocks.
    constexpr int kRows = 6000;
    for (int i = 0; i < kRows; ++i)
        addStudent(*t, i, QStringLiteral("学生%1").arg(i), i * 0.5, QStringLiteral("G%1").arg(i % 10));
    t->sortOn(QStringLiteral("GROUPID;ID"));
    // This builds the NAME index before the edits, so the index must follow every row move.
    QVERIFY(t->locate(QStringLiteral("NAME"), QStringLiteral("学生17")));
    const qsizetype before = t->storageBytes();
    Field *id = t->fieldByName(QStringLiteral("ID"));
    Field *name = t->fieldByName(QStringLiteral("NAME"));
    // Odd rounds add four "x", so each round changes every name's length and each edit moves its
    // row.
    auto nameOf = [](int i, int round) { return QStringLiteral("名%1").arg(i) + QString(round % 2 ? 4 : 0, QLatin1Char('x')); };
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kRows; ++i) {
            // After round 0 the odd rows are gone, so only even rows are edited.
            if (round > 0 && i % 2)
                continue;
            QVERIFY(t->locate(QStringLiteral("ID"), i));
            // In round 0 odd IDs are deleted and even ones renamed, leaving half of the rows.
            if (i % 2) {
                t->deleteRecord();
            } else {
                t->edit();
                name->setAsString(nameOf(i, round)); // another length: the row moves
                t->post();
            }
            if (i % 1000 == 0)
                KW_CHECK_SANE(*t);
        }
    }
    KW_CHECK_SANE(*t);
    QCOMPARE(t->recordCount(), kRows / 2);
    // Without moving the rows, the holes of eight rounds of edits would hold about 1.5 MB.
    QVERIFY2(t->storageBytes() <= before + 2 * (256 << 10),
             qPrintable(QStringLiteral("%1 bytes held, %2 before").arg(t->storageBytes()).arg(before)));
    for (int i = 0; i < kRows; i += 2) {
        // Each even row is found by its name from round 7, with its other fields intact after the
        // moves.
        QVERIFY(t->locate(QStringLiteral("NAME"), nameOf(i, kRounds - 1)));
        QCOMPARE(id->asInteger(), i);
        QCOMPARE(t->fieldByName(QStringLiteral("SCORE"))->asFloat(), i * 0.5);
        QCOMPARE(t->fieldByName(QStringLiteral("GROUPID"))->asString(), QStringLiteral("G%1").arg(i % 10));
    }
    QVERIFY(!t->locate(QStringLiteral("ID"), 1));
    t->first();
    QCOMPARE(id->asInteger(), 0); // G0 first, IDs ascending within it
    t->next();
    // Group G0 holds IDs 0, 10, 20, …, so the second row is 10.
    QCOMPARE(id->asInteger(), 10);
}

// Generates a main that runs every test slot with a QCoreApplication instead of a GUI application.
QTEST_GUILESS_MAIN(tst_MemTable)
#include "tst_memtable.moc"
