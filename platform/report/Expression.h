#pragma once

#include <QString>

#include <vector>

namespace kw::report {

/// What one piece of an expression stands for.
enum class PieceKind { Literal, Field, Page, TotalPages, Line, Date, Time };

/// One piece: literal text, a field of an alias, or a system value.
struct ExprPiece
{
    PieceKind kind = PieceKind::Literal;
    QString text;   ///< the literal text; for other kinds the piece as written, for messages
    QString alias;  ///< Field: the alias
    QString field;  ///< Field: the field name

    bool operator==(const ExprPiece &) const = default;
};

/// A fault in an expression: where (0-based character offset) and what.
struct ExprError
{
    int offset = -1;
    QString message;

    bool ok() const { return offset < 0; }
};

/// A text that mixes literals with [alias."FIELD"] and system values ([Page#], [TotalPages#],
/// [Line#], [Date], [Time]); "[[" is a literal "[". Parsing never throws: a piece that does not
/// parse is kept as literal text, so the printed document shows what was written, and the first
/// fault is returned.
class Expression
{
public:
    /// Parses \a text into \a out; the status names the first fault.
    static ExprError parse(const QString &text, Expression *out);

    /// The pieces in text order.
    const std::vector<ExprPiece> &pieces() const { return m_pieces; }
    /// True when some piece is [TotalPages#] (the report must be laid out twice).
    bool usesTotalPages() const { return has(PieceKind::TotalPages); }
    /// True when some piece depends on the page the text lands on.
    bool usesPage() const { return has(PieceKind::Page) || has(PieceKind::TotalPages); }
    /// True when every piece is literal.
    bool isConstant() const;
    /// True for a piece of \a kind.
    bool has(PieceKind kind) const;

private:
    std::vector<ExprPiece> m_pieces;
};

} // namespace kw::report
