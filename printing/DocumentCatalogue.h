#pragma once

#include <QString>
#include <QStringList>

#include <span>

namespace kw::documents {

/// One exam document: what the main window's print button and design menu entry do with it, and
/// what kwbatch makes of it. Adding a document is one row here and one template beside the program.
struct DocumentRow
{
    const char *document;     ///< its name in kwbatch's --documents and in the file names it writes
    const char *templateFile; ///< the report template, in the report folder
    const char *aliases;      ///< the aliases its template reads, comma-separated
    // The print command.
    const char *button;       ///< object name of the print button (and of its handler)
    const char *caption;      ///< the button's caption
    const char *component;    ///< the report component it prints on
    const char *printerSlot;  ///< the printer slot it asks for on first use
    int copies;               ///< the copies set after loading
    // The design command; designItem null: the design menu does not list it.
    const char *designItem;      ///< object name of the design menu entry (and of its handler)
    const char *designCaption;   ///< the entry's caption
    const char *designComponent; ///< the report component the designer opens on
    int designPosition;          ///< place among the menu's document entries, from 0
};

/// A design menu entry that opens nothing: shown greyed, nothing enables it. A null caption is a
/// separator line.
struct PlaceholderEntry
{
    const char *item;
    const char *caption;
    bool afterDocuments; ///< below the document entries, else above them
};

/// The documents, in the order of the print buttons on the ribbon.
std::span<const DocumentRow> documents();
/// The design menu's entries that open nothing, in menu order.
std::span<const PlaceholderEntry> placeholderEntries();

/// The printer slots of the main window a row may name.
QStringList printerSlots();
/// The report components of the main window a row may name.
QStringList reportComponents();
/// Every alias a template may read.
QStringList reportAliases();

/// The row of print button \a button, or null.
const DocumentRow *rowOfButton(QStringView button);
/// The row of design menu entry \a item, or null.
const DocumentRow *rowOfDesignItem(QStringView item);
/// The row of document \a document, or null.
const DocumentRow *rowOfDocument(QStringView document);
/// The template file of \a document: its row's, or the document's name with ".fr3" for a template
/// the catalogue does not list.
QString templateFileOf(const QString &document);
/// The aliases of \a row.
QStringList aliasesOf(const DocumentRow &row);

/// The first fault of \a rows, naming the row: no document name or template file, a printer slot,
/// report component or alias the window does not have, copies below 1, a name used twice. Empty
/// when the rows are sound.
QString catalogueFault(std::span<const DocumentRow> rows);

} // namespace kw::documents
