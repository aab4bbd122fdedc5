#pragma once

#include "MemTable.h"
#include "PreparedReport.h"
#include "Report.h"

#include <QStringList>

#include <memory>

// Small builders shared by the report tests: tables of text fields, templates put together in code,
// and the texts a prepared page shows.
namespace kw::report::test {

/// A table named \a name whose fields (all text) are \a fields, holding \a rows; open, on the first row.
inline std::unique_ptr<data::MemTable> textTable(const QString &name, const QStringList &fields,
                                                 const QList<QStringList> &rows)
{
    auto t = std::make_unique<data::MemTable>(name);
    for (const QString &f : fields)
        t->fieldDefs().add(f, data::FieldType::WideString, 0);
    t->createTable();
    t->open();
    for (const QStringList &row : rows) {
        t->append();
        for (int i = 0; i < fields.size() && i < row.size(); ++i)
            t->fieldByName(fields[i])->setAsString(row[i]);
        t->post();
    }
    t->first();
    return t;
}

/// Replaces the content and fields of \a t as a reload does: close, new definitions, new rows, open.
inline void reload(data::MemTable &t, const QStringList &fields, const QList<QStringList> &rows)
{
    t.close();
    t.fieldDefs().clear();
    for (const QString &f : fields)
        t.fieldDefs().add(f, data::FieldType::WideString, 0);
    t.createTable();
    t.open();
    for (const QStringList &row : rows) {
        t.append();
        for (int i = 0; i < fields.size() && i < row.size(); ++i)
            t.fieldByName(fields[i])->setAsString(row[i]);
        t.post();
    }
    t.first();
}

/// A text object at \a rect showing \a text.
inline ReportObject text(const QString &content, const QRectF &rect = QRectF(0, 0, 80, 6))
{
    ReportObject o;
    o.kind = ObjectKind::Text;
    o.rect = rect;
    o.text = content;
    return o;
}

/// A band of \a kind, \a height mm, holding \a objects.
inline Band band(BandKind kind, double height, std::vector<ReportObject> objects = {}, const QString &alias = {})
{
    Band b;
    b.kind = kind;
    b.height = height;
    b.objects = std::move(objects);
    b.alias = alias;
    return b;
}

/// A one-page report listing \a aliases with \a bands on a page of \a size mm and no margins.
inline Report makeReport(const QStringList &aliases, std::vector<Band> bands, QSizeF size = QSizeF(100, 100))
{
    Report r;
    r.aliases = aliases;
    ReportPage page;
    page.paper = size;
    page.margins = QMarginsF(0, 0, 0, 0);
    page.bands = std::move(bands);
    r.pages.push_back(page);
    return r;
}

/// The texts of \a page in drawing order.
inline QStringList texts(const PreparedPage &page)
{
    QStringList out;
    for (const PreparedItem &it : page.items)
        if (it.kind == ObjectKind::Text)
            out << it.text;
    return out;
}

/// The texts of every page, each page's texts joined by ',' and pages by '|'.
inline QString allTexts(const PreparedReport &r)
{
    QStringList pages;
    for (const PreparedPage &p : r.pages)
        pages << texts(p).join(QLatin1Char(','));
    return pages.join(QLatin1Char('|'));
}

/// "text@x,y" of every text item of \a page, for checking positions.
inline QStringList placed(const PreparedPage &page)
{
    QStringList out;
    for (const PreparedItem &it : page.items)
        if (it.kind == ObjectKind::Text)
            out << QStringLiteral("%1@%2,%3").arg(it.text).arg(it.rect.x()).arg(it.rect.y());
    return out;
}

} // namespace kw::report::test
