/*
 * Checks a template against optional data before printing. It gathers load faults and compile
 * errors, then writes an overview line per listed alias with its record count and the fields read.
 * It then computes the values text and barcode objects would print and tries them through the
 * barcode encoder or the fonts of the printing chain. Values come from every row of the first
 * alias an expression reads, read with readRow, and findings per object are capped with one line
 * counting the rest.
 */
#include "ReportCheck.h"

#include "AliasSet.h"
#include "BarcodeSymbol.h"
#include "CompiledReport.h"
#include "DataSet.h"
#include "DataSource.h"
#include "ErrorLog.h"
#include "Expression.h"
#include "ReportFonts.h"

#include <QFontDatabase>
#include <QRawFont>
#include <QSet>

#include <algorithm>
#include <functional>
#include <vector>

namespace kw::report {

namespace {

// Most findings of one kind for one object; a column of 5,000 bad values is a few lines and a count.
constexpr int kMaxFindingsPerObject = 20;

// Alias lookup ignores case; with keys differing only by case, the first in map order wins.
data::DataSet *tableOf(const QMap<QString, data::DataSet *> &data, const QString &alias)
{
    for (auto it = data.begin(); it != data.end(); ++it)
        if (it.key().compare(alias, Qt::CaseInsensitive) == 0)
            return it.value();
    return nullptr;
}

// Walks every object with an expression: the object (or null for a group condition), its band and
// the parsed expression.
void forEachExpression(const Report &report,
                       const std::function<void(const ReportObject *, const Band &, const Expression &)> &visit)
{
    for (const ReportPage &page : report.pages) {
        for (const Band &band : page.bands) {
            // A band condition is visited with a null object, so every callback must allow for
            // null.
            if (!band.condition.isEmpty()) {
                Expression e;
                Expression::parse(band.condition, &e);
                visit(nullptr, band, e);
            }
            for (const ReportObject &o : band.objects) {
                // Lines, rectangles and objects with no text carry no expression and are skipped.
                if (o.kind == ObjectKind::Line || o.kind == ObjectKind::Rectangle || o.text.isEmpty())
                    continue;
                Expression e;
                Expression::parse(o.text, &e);
                visit(&o, band, e);
            }
        }
    }
}

// Names an object in messages: its own name, else its band's name, else the band kind's name.
QString label(const ReportObject *o, const Band &band)
{
    if (o && !o->name.isEmpty())
        return o->name;
    return band.name.isEmpty() ? bandKindName(band.kind) : band.name;
}

// The texts \a e takes over the rows of its first alias (the others at their current record), each
// with the row it came from (1-based; 0 for a constant).
std::vector<std::pair<int, QString>> valuesOf(const Expression &e, const QMap<QString, data::DataSet *> &data)
{
    // walked stays empty when no field's alias has a table, which leads to a single evaluation
    // with row 0.
    QString walked;
    for (const ExprPiece &p : e.pieces())
        if (p.kind == PieceKind::Field && tableOf(data, p.alias)) {
            walked = p.alias;
            break;
        }
    auto evaluate = [&]() {
        QString out;
        for (const ExprPiece &p : e.pieces()) {
            switch (p.kind) {
            case PieceKind::Literal: out += p.text; break;
            case PieceKind::Field: {
                data::DataSet *ds = tableOf(data, p.alias);
                const data::Field *f = ds && ds->active() ? ds->findField(p.field) : nullptr;
                // A field missing from the data, or a table with no records, adds nothing, as such
                // a field prints empty.
                if (f && !ds->isEmpty())
                    out += f->displayText();
                break;
            }
            // Every piece that is neither literal nor field adds the character 1 instead of a
            // value.
            default: out += QLatin1Char('1'); break;
            }
        }
        return out;
    };
    std::vector<std::pair<int, QString>> out;
    data::DataSet *ds = walked.isEmpty() ? nullptr : tableOf(data, walked);
    // No table, or an inactive one, gives one value numbered 0.
    if (!ds || !ds->active()) {
        out.emplace_back(0, evaluate());
        return out;
    }
    for (int row = 0; row < ds->recordCount(); ++row)
        ds->readRow(row, [&] { out.emplace_back(row + 1, evaluate()); });
    return out;
}

} // namespace

ReportCheck::Result ReportCheck::run(const Report &report, const LoadStatus &status,
                                     const QMap<QString, data::DataSet *> &data)
{
    Result r;
    // Faults with a known line give line and column; the rest get a plain template prefix.
    for (const ReportFault &f : status.faults)
        r.findings << (f.line > 0 ? QStringLiteral("模板第 %1 行第 %2 列：%3").arg(f.line).arg(f.column).arg(f.message)
                                  : QStringLiteral("模板：%1").arg(f.message));
    ErrorLog log;
    // The compiled report is built only for the errors it logs and is not used further.
    const CompiledReport compiled(report, log);
    r.findings << log.list();

    // Which fields of which alias the template reads.
    QMap<QString, QStringList> used;
    // Aliases are lowercased as keys and fields deduplicated ignoring case, so [A.name] and
    // [a.NAME] count once.
    forEachExpression(report, [&](const ReportObject *, const Band &, const Expression &e) {
        for (const ExprPiece &p : e.pieces())
            if (p.kind == PieceKind::Field && !used[p.alias.toLower()].contains(p.field, Qt::CaseInsensitive))
                used[p.alias.toLower()] << p.field;
    });
    for (const QString &alias : report.aliases) {
        const QStringList fields = used.value(alias.toLower());
        data::DataSet *ds = tableOf(data, alias);
        QString line = QStringLiteral("数据集 %1：").arg(alias);
        // Three cases: no data at all, data without this alias, or its record count (0 when
        // inactive).
        if (data.isEmpty())
            line += QStringLiteral("未给数据");
        else if (!ds)
            line += QStringLiteral("没有数据");
        else
            line += QStringLiteral("%1 条记录").arg(ds->active() ? ds->recordCount() : 0);
        line += fields.isEmpty() ? QStringLiteral("；没有用到字段") : QStringLiteral("；用到 %1").arg(fields.join(QStringLiteral(", ")));
        r.overview << line;
        // A missing alias is a finding only when some data was given; with none, the overview
        // alone says so.
        if (!data.isEmpty() && !ds)
            r.findings << QStringLiteral("数据集“%1”没有提供数据").arg(alias);
        // Fields are checked only against an active table.
        if (ds && ds->active()) {
            for (const QString &f : fields)
                if (!ds->findField(f))
                    r.findings << QStringLiteral("数据集“%1”的数据里没有字段“%2”").arg(alias, f);
        }
    }

    // Families already reported missing, so each shows once however many objects use it.
    QSet<QString> families;
    forEachExpression(report, [&](const ReportObject *o, const Band &band, const Expression &e) {
        if (!o)
            return;
        const bool isBarcode = o->kind == ObjectKind::Barcode || o->kind == ObjectKind::QrCode;
        if (o->kind != ObjectKind::Text && !isBarcode)
            return;
        // Without data only constant texts can be checked.
        if (data.isEmpty() && !e.isConstant())
            return;
        const auto values = valuesOf(e, data);
        int reported = 0;
        // reported counts every failure, listed or not; for example, 25 failures list 20 and add
        // one line for the other 5.
        auto reportOverflow = [&] {
            if (reported > kMaxFindingsPerObject)
                r.findings << QStringLiteral("“%1”还有 %2 处同类问题").arg(label(o, band)).arg(reported - kMaxFindingsPerObject);
        };
        if (isBarcode) {
            for (const auto &[row, value] : values) {
                QString error;
                // reported grows only on a failed encoding, so it counts failures, not values.
                if (!BarcodeSymbol::encode(o->kind == ObjectKind::QrCode, o->barcode, value, &error)
                    && reported++ < kMaxFindingsPerObject)
                    r.findings << QStringLiteral("条码“%1”第 %2 条记录的数据“%3”无法编码：%4")
                                      .arg(label(o, band)).arg(row).arg(value, error);
            }
            reportOverflow();
            return;
        }
        // An uninstalled first family ends the check for that object; its characters are not
        // tested against the rest of the chain.
        if (!QFontDatabase::families().contains(o->font.family, Qt::CaseInsensitive)) {
            if (!families.contains(o->font.family))
                r.findings << QStringLiteral("字体“%1”没有安装").arg(o->font.family);
            families.insert(o->font.family);
            return;
        }
        // A character prints when any family of the chain that printing uses can draw it.
        std::vector<QRawFont> chain;
        for (const QString &family : ReportFonts::families(o->font.family)) {
            if (!QFontDatabase::families().contains(family, Qt::CaseInsensitive))
                continue;
            QFont font(family);
            font.setPixelSize(50);
            // NoFontMerging keeps each raw font to its own family's coverage, so each family of
            // the chain is asked alone.
            font.setStyleStrategy(QFont::NoFontMerging);
            chain.push_back(QRawFont::fromFont(font));
        }
        for (const auto &[row, value] : values) {
            for (const uint c : value.toUcs4()) {
                // Control characters below U+0020 are not checked.
                if (c < 0x20 || std::any_of(chain.begin(), chain.end(), [c](const QRawFont &f) { return f.supportsCharacter(c); }))
                    continue;
                if (reported++ < kMaxFindingsPerObject)
                    r.findings << QStringLiteral("“%1”第 %2 条记录的值“%3”中的字符“%4”（U+%5）字体“%6”不能显示")
                                      .arg(label(o, band)).arg(row).arg(value, QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1))
                                      .arg(c, 4, 16, QLatin1Char('0')).arg(o->font.family);
                // Only the first undrawable character of a value is reported, so one bad value
                // gives one finding.
                break;
            }
        }
        reportOverflow();
    });
    return r;
}

// Aliases with no source or no bound table are left out, so run() reports them as giving no data.
QMap<QString, data::DataSet *> ReportCheck::tables(const AliasSet &aliases)
{
    QMap<QString, data::DataSet *> out;
    for (const QString &alias : aliases.names()) {
        const data::DataSource *source = aliases.find(alias);
        if (source && source->dataSet())
            out.insert(alias, source->dataSet());
    }
    return out;
}

} // namespace kw::report
