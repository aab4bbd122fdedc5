/*
 * Table-driven test of Expression::parse on template text with bracketed field references and
 * system values. Each row gives the input, the pieces flattened by describe, and the offset of the
 * first fault or -1. The fault rows show that a bad bracket stays as literal text while later
 * brackets still parse, and that only the first fault's offset is reported.
 */
#include "Expression.h"

#include <QTest>

using namespace kw::report;

namespace {

// The pieces in a compact form: literals as they are, other pieces in braces.
QString describe(const Expression &e)
{
    QString out;
    for (const ExprPiece &p : e.pieces()) {
        switch (p.kind) {
        case PieceKind::Literal: out += p.text; break;
        case PieceKind::Field: out += QStringLiteral("{%1.%2}").arg(p.alias, p.field); break;
        case PieceKind::Page: out += QStringLiteral("{page}"); break;
        case PieceKind::TotalPages: out += QStringLiteral("{total}"); break;
        case PieceKind::Line: out += QStringLiteral("{line}"); break;
        case PieceKind::Date: out += QStringLiteral("{date}"); break;
        case PieceKind::Time: out += QStringLiteral("{time}"); break;
        }
        // The '|' after every piece shows where pieces split, so two literals "a|b|" differ from
        // one "ab|"; an expression with no pieces describes as "".
        out += QLatin1Char('|');
    }
    return out;
}

} // namespace

class tst_Expression : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void tst_Expression::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<int>("errorOffset"); // -1: parses cleanly

    QTest::addRow("empty") << "" << "" << -1;
    QTest::addRow("literal only") << "准考证" << "准考证|" << -1;
    QTest::addRow("quoted field") << "[zkz.\"NAME\"]" << "{zkz.NAME}|" << -1;
    QTest::addRow("bare field") << "[zkz.kh]" << "{zkz.kh}|" << -1;
    QTest::addRow("spaces inside") << "[ xxdataset . \"school_name\" ]" << "{xxdataset.school_name}|" << -1;
    QTest::addRow("mixed with text") << "姓名：[zkz.\"NAME\"]（[zkz.\"GENDER\"]）"
                                     << "姓名：|{zkz.NAME}|（|{zkz.GENDER}|）|" << -1;
    QTest::addRow("system values") << "第 [Page#] 页 共 [TotalPages#] 页 [Line#] [Date] [Time]"
                                   << "第 |{page}| 页 共 |{total}| 页 |{line}| |{date}| |{time}|" << -1;
    QTest::addRow("system value any case") << "[page#]" << "{page}|" << -1;
    // "[[" stands for a literal "[", so "[注] " ends up as one literal piece before the field.
    QTest::addRow("escaped bracket") << "[[注] [zkz.kh]" << "[注] |{zkz.kh}|" << -1;
    // A "]" inside quotes belongs to the field name; the reference closes only at the "]" after
    // the closing quote.
    QTest::addRow("bracket inside quotes") << "[zkz.\"A]B\"]" << "{zkz.A]B}|" << -1;
    QTest::addRow("closing bracket alone is text") << "a]b" << "a]b|" << -1;
    QTest::addRow("Chinese alias") << "[学生.\"姓名\"]" << "{学生.姓名}|" << -1;

    // Faults: the bad piece prints as written, the rest still works, the first fault is reported.
    QTest::addRow("unclosed") << "姓名 [zkz.\"NAME\"" << "姓名 [zkz.\"NAME\"|" << 3;
    QTest::addRow("empty brackets") << "a[]b" << "a[]b|" << 1;
    // The unknown name's bracket is at 0, and the field reference after it still becomes a field
    // piece.
    QTest::addRow("unknown name") << "[PageCount] [zkz.kh]" << "[PageCount] |{zkz.kh}|" << 0;
    QTest::addRow("unpaired quote") << "[zkz.\"NAME]x" << "[zkz.\"NAME]x|" << 0;
    QTest::addRow("no field") << "[zkz.]" << "[zkz.]|" << 0;
    QTest::addRow("no alias") << "[.\"NAME\"]" << "[.\"NAME\"]|" << 0;
    QTest::addRow("bad alias char") << "[z-k.\"NAME\"]" << "[z-k.\"NAME\"]|" << 0;
    QTest::addRow("unquoted field with space") << "[zkz.MONITOR NAME]" << "[zkz.MONITOR NAME]|" << 0;
    QTest::addRow("text after quotes") << "[zkz.\"NAME\"x]" << "[zkz.\"NAME\"x]|" << 0;
    // "[a.b] " is six characters, so the empty brackets are reported at 6; the unclosed "[x" at 9
    // is not reported.
    QTest::addRow("second fault not reported") << "[a.b] [] [x" << "{a.b}| [] [x|" << 6;
}

void tst_Expression::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, pieces);
    QFETCH(int, errorOffset);

    Expression e;
    const ExprError error = Expression::parse(text, &e);
    QCOMPARE(describe(e), pieces);
    QCOMPARE(error.offset, errorOffset);
    // ok() must agree with the offset: only a negative expected offset means a clean parse.
    QCOMPARE(error.ok(), errorOffset < 0);
    if (!error.ok())
        QVERIFY(!error.message.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Expression)
#include "tst_expression.moc"
