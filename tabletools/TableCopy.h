#pragma once

#include "DataSet.h"
#include "MemTable.h"

#include <QString>
#include <QStringList>

namespace kw::tabletools {

/// The entries of a field or constant list of the copy operations: separated by ";" or line breaks;
/// a text of nothing but separators names nothing.
QStringList copyListEntries(const QString &text);

/// Appends every row of the open table \a src to \a dst, taking \a src's structure first when \a dst
/// has no fields or is closed. \a copyfields lists "dst=src" pairs (empty: every same-named field but
/// the identity "_id"); \a constFieldsAndValues lists "name=value" texts set in every appended row.
/// Refuses a closed source with "要复制的源表未打开".
void appendFromTable(kw::data::MemTable &dst, kw::data::DataSet &src, const QString &copyfields,
                     const QString &constFieldsAndValues);
/// Replaces \a dst's field definitions by one per field of \a src (name, type, size, not required);
/// the table is neither created nor opened.
void takeFieldDefinitions(kw::data::MemTable &dst, const kw::data::DataSet &src);
/// Rebuilds \a dst with the fields of the open table \a src and fills it with \a src's rows as the
/// texts its fields show for editing; labels come along.
void copyFromDataset(kw::data::MemTable &dst, kw::data::DataSet &src);
/// Builds the empty table \a copy with the columns \a names of \a src and fills it with every row of
/// \a src's view, with labels, tags and the texts shown for coded columns.
void copyColumns(kw::data::DataSet &src, const QStringList &names, kw::data::MemTable &copy);
/// Deletes every row of \a table's view, each as an ordinary deletion; the table stays open and empty.
void removeAll(kw::data::DataSet &table);

} // namespace kw::tabletools
