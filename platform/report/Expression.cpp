/*
 * Splits expression text into literal runs and bracketed pieces in one left-to-right scan. parse
 * finds each bracket's closing ']' and hands the inside to parseInner. parseInner recognises
 * either a system value by name or an alias.field reference. Everything else collects into a
 * literal that is flushed as its own piece between bracketed pieces. A bracket that does not parse
 * is kept verbatim in the literal, and only the first fault is returned.
 */
#include "Expression.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kw::report {

namespace {

// System values are matched by their whole name, ignoring case and surrounding spaces, before
// alias.field parsing is tried. So [page#] and [ Date ] are both system values.
constexpr std::array<std::pair<const char *, PieceKind>, 5> kSystemValues{{
    {"Page#", PieceKind::Page},
    {"TotalPages#", PieceKind::TotalPages},
    {"Line#", PieceKind::Line},
    {"Date", PieceKind::Date},
    {"Time", PieceKind::Time},
}};

// A name of an alias: letters (Chinese included), digits and '_'.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Parses the inside of one [...]; false with \a why when it is neither a system value nor alias.field.
bool parseInner(const QString &inner, ExprPiece *piece, QString *why)
{
    const QString body = inner.trimmed();
    for (const auto &[name, kind] : kSystemValues) {
        if (body.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            piece->kind = kind;
            return true;
        }
    }
    // The alias ends at the first dot, so an alias never contains a dot while a quoted field may.
    // A dot at position 0 means an empty alias and is refused just like having no dot.
    const qsizetype dot = body.indexOf(QLatin1Char('.'));
    if (dot <= 0) {
        *why = body.isEmpty() ? QStringLiteral("方括号里是空的")
                              : QStringLiteral("“%1”既不是系统值，也不是“数据集.\"字段\"”").arg(body);
        return false;
    }
    const QString alias = body.left(dot).trimmed();
    if (!std::all_of(alias.begin(), alias.end(), isNameChar)) {
        *why = QStringLiteral("数据集名“%1”含有不允许的字符").arg(alias);
        return false;
    }
    QString field = body.mid(dot + 1).trimmed();
    // A quoted field must be exactly one pair of quotes around the name, so no quote may appear
    // inside it. Unquoted names may use only name characters: [T."NAME X"] gives the field NAME X,
    // while [T.NAME X] is refused because of the space.
    if (field.startsWith(QLatin1Char('"'))) {
        if (field.size() < 2 || !field.endsWith(QLatin1Char('"')) || field.count(QLatin1Char('"')) != 2) {
            *why = QStringLiteral("字段名“%1”的引号不成对").arg(field);
            return false;
        }
        field = field.mid(1, field.size() - 2);
    } else if (!std::all_of(field.begin(), field.end(), isNameChar)) {
        *why = QStringLiteral("字段名“%1”含有不允许的字符（请加引号）").arg(field);
        return false;
    }
    // Catches both [T.""] and [T.]: an empty unquoted name passes the character check, so it is
    // caught only here.
    if (field.isEmpty()) {
        *why = QStringLiteral("缺少字段名");
        return false;
    }
    piece->kind = PieceKind::Field;
    piece->alias = alias;
    piece->field = field;
    return true;
}

} // namespace

ExprError Expression::parse(const QString &text, Expression *out)
{
    out->m_pieces.clear();
    ExprError error;
    QString literal;
    // flush turns the pending literal into one Literal piece, so runs of characters become a
    // single piece and no empty literal is ever stored.
    auto flush = [&] {
        if (!literal.isEmpty())
            out->m_pieces.push_back({PieceKind::Literal, literal, {}, {}});
        literal.clear();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('[')) {
            literal += c;
            ++i;
            continue;
        }
        // "[[" adds one '[' and skips both characters. A lone ']' needs no escape and stays
        // literal.
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('[')) {
            literal += c;
            i += 2;
            continue;
        }
        // The closing bracket is the first ']' outside a quoted field name.
        qsizetype j = i + 1;
        bool quoted = false;
        // Quotes toggle quoted, so a ']' inside a quoted field name does not close the bracket.
        // Example: in [T."A]B"] the scan stops at the last ']'.
        while (j < text.size() && (quoted || text.at(j) != QLatin1Char(']'))) {
            if (text.at(j) == QLatin1Char('"'))
                quoted = !quoted;
            ++j;
        }
        // With no closing bracket, the rest of the text from '[' on becomes literal and the scan
        // ends.
        if (j >= text.size()) {
            if (error.ok())
                error = {int(i), QStringLiteral("“[”后缺少“]”")};
            literal += text.mid(i);
            break;
        }
        ExprPiece piece;
        QString why;
        // piece.text keeps the bracket as written. It is used for messages and, when parsing
        // fails, becomes the literal text.
        piece.text = text.mid(i, j - i + 1);
        if (parseInner(text.mid(i + 1, j - i - 1), &piece, &why)) {
            flush();
            out->m_pieces.push_back(piece);
        } else {
            if (error.ok())
                error = {int(i), why};
            literal += piece.text;
        }
        i = j + 1;
    }
    flush();
    return error;
}

bool Expression::isConstant() const
{
    return std::all_of(m_pieces.begin(), m_pieces.end(),
                       [](const ExprPiece &p) { return p.kind == PieceKind::Literal; });
}

bool Expression::has(PieceKind kind) const
{
    return std::any_of(m_pieces.begin(), m_pieces.end(), [kind](const ExprPiece &p) { return p.kind == kind; });
}

} // namespace kw::report
