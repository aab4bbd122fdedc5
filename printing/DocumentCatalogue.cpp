/*
 * Holds a constant table of exam documents and a list of design menu entries that open nothing.
 * Lookups by print button, design entry or document name scan the table in order, picking the
 * compared field through a member pointer. catalogueFault checks the rows against the printer
 * slots and report components named here and the aliases SchoolData publishes, and returns the
 * first fault as text.
 */
#include "DocumentCatalogue.h"

#include "MemTable.h"
#include "SchoolData.h"

#include <QSet>

namespace kw::documents {

namespace {

// "26日考场学生信息表（3份）" prints one copy: the caption and the copies differ in the shipped program.
constexpr DocumentRow kDocuments[] = {
    {"zkz", "zkz.fr3", "xxdataset,zkz", "AdvGlowButton9", "25日准考证（2份）", "jlmcprt", "jlxsmcprinter", 2,
     "N2", "25日准考证", "zxfprt", 0},
    {"zkz26", "zkz26.fr3", "xxdataset,zkz26", "AdvGlowButton5", "26日准考证（3份）", "jlmcprt", "jlxsmcprinter", 3,
     "N262", "26日准考证", "zxfprt", 1},
    {"xsmc", "xsmc.fr3", "xxdataset,zkz", "AdvGlowButton4", "25日考场学生信息表（3份）", "jlmcprt", "jlxsmcprinter", 3,
     "N3", "学生抽样名册", "jlmcprt", 3},
    {"xsmc26", "xsmc26.fr3", "xxdataset,zkz26", "AdvGlowButton1", "26日考场学生信息表（3份）", "ztmcprt", "ztxsmcprinter", 1,
     "N261", "26日学生抽样名册", "ztmcprt", 2},
    {"gjzs", "gjzs.fr3", "xxdataset,zkz", "AdvGlowButton2", "告家长书", "frxrprt1", "jlxsmcprinter", 1,
     "N8", "给家长的一封信", "xxfprt", 5},
    {"jsmm", "jsmm.fr3", "xxdataset", "AdvGlowButton3", "告教师书", "frxrprt1", "jlxsmcprinter", 1,
     "N9", "告教师书", "jlmcprt", 4},
};

// Their item names seed the duplicate check in catalogueFault, so no row's document, button or
// design item may reuse N1, N4 or any other name listed here.
constexpr PlaceholderEntry kPlaceholders[] = {
    {"N1", "学生名册小信封", false},     {"N7", "检录名册小信封", false}, {"N4", nullptr, true},
    {"N5", "监测室学生名册设计", true}, {"N6", "条形码设计", true},       {"N10", "光盘中信封", true},
};

// A null pointer and an empty string both count as unnamed; the optional button and design item
// fields rely on this to switch their checks and lookups off.
bool named(const char *name)
{
    return name && *name;
}

// Null reads as an empty QString, so listing or comparing an unset field never dereferences null.
QString text(const char *name)
{
    return QString::fromUtf8(name ? name : "");
}

// Every name passed here is an ASCII object name, so Latin-1 decoding keeps it as written.
QStringList listOf(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *n : names)
        list << QString::fromLatin1(n);
    return list;
}

// Returns the first row in table order whose field equals value; unnamed fields never match, so an
// empty value cannot pick a row that lacks a button or design item. With a name used twice only
// the first row could be found, which catalogueFault rejects.
template <typename Field>
const DocumentRow *findRow(QStringView value, Field field)
{
    for (const DocumentRow &row : kDocuments)
        if (named(row.*field) && value == text(row.*field))
            return &row;
    return nullptr;
}

} // namespace

// The span views the static array, so it stays valid for the program's life.
std::span<const DocumentRow> documents()
{
    return kDocuments;
}

std::span<const PlaceholderEntry> placeholderEntries()
{
    return kPlaceholders;
}

QStringList printerSlots()
{
    return listOf({"jlxsmcprinter", "ztxsmcprinter"});
}

QStringList reportComponents()
{
    return listOf({"jlmcprt", "ztmcprt", "frxrprt1", "zxfprt", "xxfprt"});
}

// Taken from SchoolData's published list, so an alias added there is at once accepted in a row.
QStringList reportAliases()
{
    return SchoolData<kw::data::MemTable>::aliasNames();
}

const DocumentRow *rowOfButton(QStringView button)
{
    return findRow(button, &DocumentRow::button);
}

const DocumentRow *rowOfDesignItem(QStringView item)
{
    return findRow(item, &DocumentRow::designItem);
}

const DocumentRow *rowOfDocument(QStringView document)
{
    return findRow(document, &DocumentRow::document);
}

// For "zkz" the row gives "zkz.fr3"; for a name the table lacks, such as "abc", the fallback gives
// "abc.fr3".
QString templateFileOf(const QString &document)
{
    const DocumentRow *row = rowOfDocument(document);
    return row ? text(row->templateFile) : document + QStringLiteral(".fr3");
}

// SkipEmptyParts drops blanks: "xxdataset,,zkz" yields two aliases, and a string of commas alone
// yields none, which catalogueFault reports as no alias.
QStringList aliasesOf(const DocumentRow &row)
{
    return text(row.aliases).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Rows are checked in order and the scan stops at the first fault; the print fields are checked
// only for a row with a button, the design fields only for a row with a design item.
QString catalogueFault(std::span<const DocumentRow> rows)
{
    const QStringList slotNames = printerSlots();
    const QStringList components = reportComponents();
    const QStringList aliases = reportAliases();
    // Object names are the window's handles on its buttons and entries: each stands once.
    QSet<QString> names;
    for (const PlaceholderEntry &entry : kPlaceholders)
        names.insert(text(entry.item));
    for (const DocumentRow &row : rows) {
        // A row without a document name is still labelled, so the fault text always says which row
        // it is about.
        const QString who = named(row.document) ? text(row.document) : QStringLiteral("(unnamed)");
        const auto fault = [&who](const QString &what) { return QStringLiteral("document %1: %2").arg(who, what); };
        if (!named(row.document))
            return fault(QStringLiteral("no document name"));
        if (!named(row.templateFile))
            return fault(QStringLiteral("no template file"));
        if (aliasesOf(row).isEmpty())
            return fault(QStringLiteral("no alias"));
        for (const QString &alias : aliasesOf(row))
            if (!aliases.contains(alias))
                return fault(QStringLiteral("alias %1 is not published").arg(alias));
        if (named(row.button)) {
            if (!named(row.caption))
                return fault(QStringLiteral("print button without a caption"));
            if (!components.contains(text(row.component)))
                return fault(QStringLiteral("no report component \"%1\"").arg(text(row.component)));
            if (!slotNames.contains(text(row.printerSlot)))
                return fault(QStringLiteral("no printer slot \"%1\"").arg(text(row.printerSlot)));
            // Checked only for rows with a print button, since copies are set only by the print
            // command.
            if (row.copies < 1)
                return fault(QStringLiteral("copies below 1"));
        }
        if (named(row.designItem)) {
            if (!named(row.designCaption))
                return fault(QStringLiteral("design entry without a caption"));
            if (!components.contains(text(row.designComponent)))
                return fault(QStringLiteral("no report component \"%1\"").arg(text(row.designComponent)));
        }
        // Documents, buttons and design items share one set of names with the placeholders: a
        // second row whose button is AdvGlowButton9 fails as used twice, and so would a document
        // named N1.
        for (const char *name : {row.document, row.button, row.designItem}) {
            if (!named(name))
                continue;
            if (names.contains(text(name)))
                return fault(QStringLiteral("%1 is used twice").arg(text(name)));
            names.insert(text(name));
        }
    }
    return {};
}

} // namespace kw::documents
