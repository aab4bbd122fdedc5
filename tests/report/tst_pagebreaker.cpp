/*
 * Drives PageBreaker as place() does for each block: a forced break starts a new page unless the
 * current one is empty, otherwise breakFor(h) says whether the block fits, needs the next column
 * or needs a new page, and place(h) returns its top. Each row lists block heights and where each
 * must land as page.column@y. Together the rows pin down exact fits, blocks taller than a page,
 * zero heights, columns filling before pages and forced breaks on an empty page.
 */
#include "PageBreaker.h"

#include <QTest>

using namespace kw::report;

class tst_PageBreaker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void place_data();
    void place();
};

// Every row: page columns, the body of each page (top..bottom, mm), the blocks (height, "!" before
// a height forces a new page), and where each block lands as "page.column@y".
void tst_PageBreaker::place_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("bottom");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QStringList>("placed");

    QTest::addRow("all fit on one page") << 1 << 10.0 << 100.0 << QStringList{"30", "30", "30"}
                                         << QStringList{"0.0@10", "0.0@40", "0.0@70"};
    // 30 + 30 + 30 = 90 reaches the bottom exactly and stays on page 0; only the 0.1 block after
    // it goes to page 1.
    QTest::addRow("exact fit does not break") << 1 << 0.0 << 90.0 << QStringList{"30", "30", "30", "0.1"}
                                              << QStringList{"0.0@0", "0.0@30", "0.0@60", "1.0@0"};
    QTest::addRow("break when full") << 1 << 10.0 << 100.0 << QStringList{"40", "40", "40", "40", "40"}
                                     << QStringList{"0.0@10", "0.0@50", "1.0@10", "1.0@50", "2.0@10"};
    // After 10 mm, 95 does not fit in the 90 left, so it goes to page 1; it leaves 5 there, so the
    // last 10 goes to page 2.
    QTest::addRow("tall block after small one") << 1 << 0.0 << 100.0 << QStringList{"10", "95", "10"}
                                                << QStringList{"0.0@0", "1.0@0", "2.0@0"};
    // 80 cannot fit any 50 mm body, so it is placed at the top of page 0 rather than breaking
    // again and again; the 10 after it goes to page 1.
    QTest::addRow("block taller than a page is placed, not looped")
        << 1 << 0.0 << 50.0 << QStringList{"80", "10"} << QStringList{"0.0@0", "1.0@0"};
    QTest::addRow("zero heights never break") << 1 << 0.0 << 10.0 << QStringList{"10", "0", "0"}
                                              << QStringList{"0.0@0", "0.0@10", "0.0@10"};
    // Two 30 mm blocks need 60 > 50, so the second starts column 1 at y 0 on the same page and the
    // third starts page 1.
    QTest::addRow("columns fill before pages") << 2 << 0.0 << 50.0 << QStringList{"30", "30", "30", "30", "30"}
                                               << QStringList{"0.0@0", "0.1@0", "1.0@0", "1.1@0", "2.0@0"};
    QTest::addRow("forced page break") << 1 << 0.0 << 100.0 << QStringList{"10", "!10", "!10"}
                                       << QStringList{"0.0@0", "1.0@0", "2.0@0"};
    QTest::addRow("forced break on empty page is ignored") << 1 << 0.0 << 100.0 << QStringList{"!10", "10"}
                                                           << QStringList{"0.0@0", "0.0@10"};
    QTest::addRow("three ticket rows of 92.5 fill a 277.5 body exactly")
        << 1 << 10.0 << 287.5 << QStringList{"92.5", "92.5", "92.5", "92.5"}
        << QStringList{"0.0@10", "0.0@102.5", "0.0@195", "1.0@10"};
    // 10 + 3 × 92.5 = 287.5 > 287, so the third row goes to page 1; 92.5 is exact in binary, so
    // the comparison is exact too.
    QTest::addRow("a body 0.5 mm short takes two ticket rows")
        << 1 << 10.0 << 287.0 << QStringList{"92.5", "92.5", "92.5"} << QStringList{"0.0@10", "0.0@102.5", "1.0@10"};
}

void tst_PageBreaker::place()
{
    QFETCH(int, columns);
    QFETCH(double, top);
    QFETCH(double, bottom);
    QFETCH(QStringList, blocks);
    QFETCH(QStringList, placed);

    PageBreaker b(columns);
    b.beginPage(top, bottom);
    QVERIFY(b.pageEmpty());
    QStringList got;
    // Taken by value because remove() changes the string.
    for (QString block : blocks) {
        const bool forced = block.startsWith(QLatin1Char('!'));
        const double h = block.remove(QLatin1Char('!')).toDouble();
        // A forced block on an empty page falls through to breakFor like any other block, which is
        // why "!10" first lands at 0.0@0.
        if (forced && !b.pageEmpty()) {
            b.beginPage(top, bottom);
        } else {
            switch (b.breakFor(h)) {
            case PageBreaker::Break::None: break;
            case PageBreaker::Break::Column: b.nextColumn(); break;
            case PageBreaker::Break::Page: b.beginPage(top, bottom); break;
            }
        }
        const double y = b.place(h);
        // Whole y values print without a decimal point, so the expected strings use "10", not
        // "10.0".
        got << QStringLiteral("%1.%2@%3").arg(b.page()).arg(b.column()).arg(y);
    }
    QCOMPARE(got, placed);
}

QTEST_GUILESS_MAIN(tst_PageBreaker)
#include "tst_pagebreaker.moc"
