/*
 * Checks the document catalogue in kw::documents. The shipped rows must pass catalogueFault. A
 * single edited row must yield one exact fault message. Each row's template file must declare
 * exactly the row's aliases. The button, design-item and template-name lookups must answer as the
 * shipped rows say. Broken cases come from withFirstRow, which copies the shipped rows and changes
 * only the first. Every other row stays valid, so the expected message names the first row unless
 * the edit collides with a later row.
 */
#include "DocumentCatalogue.h"

#include "Report.h"
#include "ReportReader.h"

#include <QDir>
#include <QTest>

#include <functional>
#include <vector>

using kw::documents::DocumentRow;

// QTest data columns can carry a whole row list only once the type is registered; addColumn and
// QFETCH need it.
Q_DECLARE_METATYPE(std::vector<DocumentRow>)

namespace {

// The first shipped row, changed by \a change: a row as a mistaken edit of the catalogue leaves it.
std::vector<DocumentRow> withFirstRow(const std::function<void(DocumentRow &)> &change)
{
    const auto shipped = kw::documents::documents();
    // The rows are copied into a vector the test owns, so the edit below changes only this copy.
    std::vector<DocumentRow> rows(shipped.begin(), shipped.end());
    // front() needs at least one shipped row; shippedCatalogueIsSound expects six.
    change(rows.front());
    return rows;
}

} // namespace

/// The document catalogue the main window and kwbatch read: sound as shipped, a broken row named.
class tst_Catalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shippedCatalogueIsSound();
    void brokenRowsAreNamed_data();
    void brokenRowsAreNamed();
    void templatesReadTheirRowsAliases();
    void lookups();
};

void tst_Catalogue::shippedCatalogueIsSound()
{
    QCOMPARE(kw::documents::catalogueFault(kw::documents::documents()), QString());
    // Pins the catalogue at six rows, so adding or removing a row must update this count.
    QCOMPARE(kw::documents::documents().size(), size_t(6));
}

void tst_Catalogue::brokenRowsAreNamed_data()
{
    QTest::addColumn<std::vector<DocumentRow>>("rows");
    QTest::addColumn<QString>("fault");
    // An empty string and a null pointer give the same message, so catalogueFault treats both as
    // no template.
    QTest::addRow("no template") << withFirstRow([](DocumentRow &r) { r.templateFile = ""; })
                                 << "document zkz: no template file";
    QTest::addRow("null template") << withFirstRow([](DocumentRow &r) { r.templateFile = nullptr; })
                                   << "document zkz: no template file";
    QTest::addRow("unknown slot") << withFirstRow([](DocumentRow &r) { r.printerSlot = "jlxsmcpr"; })
                                  << "document zkz: no printer slot \"jlxsmcpr\"";
    // A null slot is named with empty quotes, so the message prints null as an empty name.
    QTest::addRow("no slot") << withFirstRow([](DocumentRow &r) { r.printerSlot = nullptr; })
                             << "document zkz: no printer slot \"\"";
    // Only zkz25 is named, so the message names the entry of the comma list that fails, and the
    // other entry is one the check passes.
    QTest::addRow("unknown alias") << withFirstRow([](DocumentRow &r) { r.aliases = "xxdataset,zkz25"; })
                                   << "document zkz: alias zkz25 is not published";
    QTest::addRow("no alias") << withFirstRow([](DocumentRow &r) { r.aliases = ""; }) << "document zkz: no alias";
    QTest::addRow("unknown component") << withFirstRow([](DocumentRow &r) { r.component = "frxrprt2"; })
                                       << "document zkz: no report component \"frxrprt2\"";
    QTest::addRow("unknown design component") << withFirstRow([](DocumentRow &r) { r.designComponent = "jlmc"; })
                                              << "document zkz: no report component \"jlmc\"";
    QTest::addRow("no copies") << withFirstRow([](DocumentRow &r) { r.copies = 0; }) << "document zkz: copies below 1";
    // A clash with a later row names that later row, zkz26, not the edited one.
    QTest::addRow("a button twice") << withFirstRow([](DocumentRow &r) { r.button = "AdvGlowButton5"; })
                                    << "document zkz26: AdvGlowButton5 is used twice";
    // N1 is a greyed menu entry rather than a row, so the clash is reported against the edited
    // row.
    QTest::addRow("a greyed entry's name") << withFirstRow([](DocumentRow &r) { r.designItem = "N1"; })
                                           << "document zkz: N1 is used twice";
    // Without a document name the message has no row name to show and writes (unnamed) instead.
    QTest::addRow("no name") << withFirstRow([](DocumentRow &r) { r.document = nullptr; })
                             << "document (unnamed): no document name";
}

void tst_Catalogue::brokenRowsAreNamed()
{
    QFETCH(std::vector<DocumentRow>, rows);
    QFETCH(QString, fault);
    QCOMPARE(kw::documents::catalogueFault(rows), fault);
}

// A row says which aliases its template reads; the shipped template must read exactly those.
void tst_Catalogue::templatesReadTheirRowsAliases()
{
    for (const DocumentRow &row : kw::documents::documents()) {
        kw::report::Report report;
        // Templates are read from the folder given by the KW_REPORTS macro, joined with the row's
        // template file name.
        const QString path = QDir(QStringLiteral(KW_REPORTS)).filePath(QString::fromUtf8(row.templateFile));
        const kw::report::LoadStatus status = kw::report::ReportReader::load(path, &report);
        QVERIFY2(status.ok(), qPrintable(path + u' ' + status.text()));
        QStringList used = report.aliases;
        QStringList listed = kw::documents::aliasesOf(row);
        // Both lists are sorted so order does not count, but duplicates do: an alias read twice
        // makes the lists differ.
        used.sort();
        listed.sort();
        QCOMPARE(used, listed);
    }
}

void tst_Catalogue::lookups()
{
    QCOMPARE(QString::fromUtf8(kw::documents::rowOfButton(u"AdvGlowButton1")->templateFile), QStringLiteral("xsmc26.fr3"));
    QCOMPARE(kw::documents::rowOfButton(u"AdvGlowButton1")->copies, 1);
    QCOMPARE(QString::fromUtf8(kw::documents::rowOfDesignItem(u"N8")->designComponent), QStringLiteral("xxfprt"));
    // N1 is greyed and has no row, and N2 is a design item rather than a button, so both lookups
    // give null.
    QVERIFY(!kw::documents::rowOfDesignItem(u"N1"));
    QVERIFY(!kw::documents::rowOfButton(u"N2"));
    // kwbatch makes a template the catalogue does not list under its own name.
    QCOMPARE(kw::documents::templateFileOf(QStringLiteral("jsmm")), QStringLiteral("jsmm.fr3"));
    // Both names are expected to map to the bare name plus .fr3.
    QCOMPARE(kw::documents::templateFileOf(QStringLiteral("roomlist")), QStringLiteral("roomlist.fr3"));
}

QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
