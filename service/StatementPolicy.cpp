/*
 * Turns a line-based policy of table, select, login and submit rules into table rules, statement
 * shapes and submit rules, then checks client SQL against the shapes and submitted deltas against
 * the submit rules. A shape is a list of literal pieces and holes. matchShape walks the client's
 * SQL along it and rebuilds the statement from the policy's own literals and table names plus
 * numbered placeholders, whose values go into params. Rules that name a table hole are checked
 * against the table rules read so far, so table rules must come first in the file. Refusals carry
 * a user-facing message.
 */
#include "StatementPolicy.h"

#include "PolicyText.h"

namespace kw::service {

using kw::rpc::Delta;
using kw::rpc::Value;

namespace {

bool isIdentifierChar(QChar c)
{
    // Only ASCII letters, digits and underscore count; any other character ends a table name
    // during matching.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool isIdentifier(const QString &s)
{
    // A leading digit is accepted; only an empty string is refused.
    return !s.isEmpty() && std::all_of(s.cbegin(), s.cend(), isIdentifierChar);
}

// Reads one quoted SQL text starting at \a pos (which must be the opening quote), as the client writes
// it: a quote inside is doubled. Stops early once the value is longer than \a limit.
std::optional<QString> readQuoted(QStringView sql, qsizetype &pos, qsizetype limit)
{
    // On success pos ends just past the closing quote. For example, reading "'O''Brien' x" from 0
    // gives O'Brien with pos 10. nullopt means no opening quote, an unterminated text, or a value
    // over the limit.
    if (pos >= sql.size() || sql[pos] != u'\'')
        return std::nullopt;
    ++pos;
    QString value;
    while (pos < sql.size()) {
        const QChar c = sql[pos];
        if (c == u'\'') {
            if (pos + 1 < sql.size() && sql[pos + 1] == u'\'') {
                value += u'\'';
                pos += 2;
            } else {
                ++pos;
                return value;
            }
        } else {
            value += c;
            ++pos;
        }
        // Checked after each character, so a value of exactly limit characters passes, and a
        // longer one fails before its closing quote is reached.
        if (value.size() > limit)
            return std::nullopt;
    }
    return std::nullopt; // the text never ends
}

bool hasControlCharacter(const QString &s)
{
    // Control characters are those below 0x20 and DEL (0x7f).
    return std::any_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The line's first \a count words and the rest after the single space that follows them.
bool splitWords(const QString &line, int count, QStringList &words, QString &rest)
{
    // Words are separated by exactly one space. A double space or a leading space gives an empty
    // word and false. words may hold partial output when false is returned.
    qsizetype pos = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype space = line.indexOf(u' ', pos);
        if (space < 0) {
            // The last wanted word may run to the end of the line with an empty rest. A trailing
            // space after the previous word leaves nothing here and fails.
            if (i + 1 == count && pos < line.size()) {
                words << line.mid(pos);
                rest.clear();
                return true;
            }
            return false;
        }
        words << line.mid(pos, space - pos);
        pos = space + 1;
        if (words.last().isEmpty())
            return false;
    }
    rest = line.mid(pos);
    return true;
}

} // namespace

QString StatementPolicy::notAllowedText()
{
    return QStringLiteral("数据服务不允许执行此语句");
}

QString StatementPolicy::notSignedInText()
{
    return notAllowedText() + QStringLiteral("：请先登录");
}

QString StatementPolicy::builtInText()
{
    return QString::fromUtf8(kBuiltInPolicy);
}

StatementPolicy StatementPolicy::builtIn()
{
    ParseStatus status;
    StatementPolicy p = parse(builtInText(), &status);
    // Q_ASSERT_X only fires in debug builds; in others a failing built-in text yields the empty
    // policy that parse returns on error.
    Q_ASSERT_X(status.ok(), "StatementPolicy::builtIn", qPrintable(status.error));
    return p;
}

bool StatementPolicy::parseShape(const QString &text, Shape &shape, QString *error)
{
    QString literal;
    const auto flush = [&] {
        if (!literal.isEmpty())
            shape.pieces.append({Piece::Type::Literal, literal, 0});
        literal.clear();
    };
    // Literal text is collected until a hole. Example: "select x from {students} where s =
    // '{school}'" gives Literal "select x from ", Table students, Literal " where s = ", School.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'{') {
            if (text[i] == u'}') {
                *error = QStringLiteral("多余的 }");
                return false;
            }
            literal += text[i];
            continue;
        }
        // The first } closes the hole; a nested { becomes part of the spec and fails as an unknown
        // hole.
        const qsizetype close = text.indexOf(u'}', i);
        if (close < 0) {
            *error = QStringLiteral("{ 没有对应的 }");
            return false;
        }
        const QStringList spec = text.mid(i + 1, close - i - 1).split(u' ', Qt::SkipEmptyParts);
        // A hole counts as quoted only when the literal before it ends in ' and a ' follows its }.
        const bool quoted = !literal.isEmpty() && literal.endsWith(u'\'') && close + 1 < text.size() && text[close + 1] == u'\'';
        Piece hole;
        static const QList<std::pair<QString, Piece::Type>> sized = {
            {QStringLiteral("account"), Piece::Type::Account}, {QStringLiteral("text"), Piece::Type::Text},
            {QStringLiteral("hex"), Piece::Type::Hex}, {QStringLiteral("digits"), Piece::Type::Digits}};
        bool known = false;
        for (const auto &[name, type] : sized) {
            if (!spec.isEmpty() && spec.first() == name) {
                bool ok = spec.size() == 2;
                hole = {type, {}, ok ? spec.at(1).toInt(&ok) : 0};
                // The length must parse as an integer from 1 to 4096, e.g. {text 20}; a missing or
                // extra word also fails.
                if (!ok || hole.length <= 0 || hole.length > 4096) {
                    *error = QStringLiteral("{%1 N} 需要 1 到 4096 之间的长度").arg(name);
                    return false;
                }
                known = true;
            }
        }
        // {school} takes no length: its limit comes from the caller's school when matching.
        if (!known && spec == QStringList{QStringLiteral("school")}) {
            hole.type = Piece::Type::School;
            known = true;
        }
        if (!known) {
            // Any other spec must be a single identifier. It names a table hole, resolved through
            // the table rules and the session's school type.
            if (spec.size() != 1 || !isIdentifier(spec.first())) {
                *error = QStringLiteral("未知的占位 {%1}").arg(spec.join(u' '));
                return false;
            }
            hole = {Piece::Type::Table, spec.first(), 0};
            if (quoted) {
                *error = QStringLiteral("表名占位 {%1} 不能放在引号中").arg(spec.first());
                return false;
            }
        } else if (!quoted) {
            *error = QStringLiteral("值占位 {%1} 必须放在一对单引号中").arg(spec.join(u' '));
            return false;
        }
        // The opening quote sits in the literal and is removed here; the closing one is skipped by
        // setting i to it before the loop's ++i.
        if (quoted)
            literal.chop(1); // the quotes belong to the hole
        flush();
        shape.pieces.append(hole);
        i = quoted ? close + 1 : close;
    }
    flush();
    // Only a text with no characters at all gives no pieces; a shape of only spaces is a literal.
    if (shape.pieces.isEmpty()) {
        *error = QStringLiteral("语句为空");
        return false;
    }
    return true;
}

StatementPolicy StatementPolicy::parse(const QString &text, ParseStatus *status)
{
    StatementPolicy p;
    ParseStatus st;
    // Splitting on LF and dropping a trailing CR accepts files with either line ending.
    const QStringList lines = text.split(u'\n');
    for (int n = 0; n < lines.size() && st.ok(); ++n) {
        QString line = lines.at(n);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#'))
            continue;
        // st.line is the 1-based number of the rule line being read, so a failure names it; blank
        // and # lines are skipped before it is set.
        st.line = n + 1;
        QStringList words;
        QString rest;
        // Lines are not trimmed, so a rule line with leading spaces fails here.
        if (!splitWords(line, 1, words, rest)) {
            st.error = QStringLiteral("无法读取");
            break;
        }
        const QString keyword = words.first();
        if (keyword == u"table") {
            const QStringList w = rest.split(u' ', Qt::SkipEmptyParts);
            // The middle word is the school type. It may be any word without {, including *, which
            // tableFor uses as the fallback for every type.
            if (w.size() != 3 || !isIdentifier(w.at(0)) || !isIdentifier(w.at(2)) || w.at(1).contains(u'{')) {
                st.error = QStringLiteral("table 规则应为：table 名称 学校类型 服务器表");
                break;
            }
            p.m_tables.append({w.at(0), w.at(1), w.at(2)});
        } else if (keyword == u"select" || keyword == u"login") {
            Shape shape;
            QString shapeText = rest;
            if (keyword == u"login") {
                QStringList cols;
                // The two column names must be separated by single spaces and be identifiers; the
                // statement follows the second one.
                if (!splitWords(rest, 2, cols, shapeText) || !isIdentifier(cols.at(0)) || !isIdentifier(cols.at(1))) {
                    st.error = QStringLiteral("login 规则应为：login 学校列 类型列 语句");
                    break;
                }
                shape.kind = Kind::Login;
                shape.schoolColumn = cols.at(0);
                shape.typeColumn = cols.at(1);
            }
            if (!parseShape(shapeText, shape, &st.error))
                break;
            // Each failed check overwrites st.error, so the last one reported wins; all are acted
            // on together below.
            for (const Piece &piece : std::as_const(shape.pieces)) {
                if (shape.kind == Kind::Login && (piece.type == Piece::Type::School || piece.type == Piece::Type::Table))
                    st.error = QStringLiteral("login 语句在登录之前执行，不能含 {school} 或表名占位");
                if (piece.type == Piece::Type::Table
                    && std::none_of(p.m_tables.cbegin(), p.m_tables.cend(), [&](const TableRule &t) { return t.name == piece.text; }))
                    st.error = QStringLiteral("表名占位 {%1} 没有 table 规则").arg(piece.text);
            }
            // A login shape runs before sign-in, so the account value is its only way to name the
            // user; exactly one {account N} is required.
            if (shape.kind == Kind::Login
                && std::count_if(shape.pieces.cbegin(), shape.pieces.cend(), [](const Piece &x) { return x.type == Piece::Type::Account; }) != 1)
                st.error = QStringLiteral("login 语句需要恰好一个 {account N}");
            // Every select shape must carry {school}, which matchShape compares with the caller's
            // school.
            if (shape.kind == Kind::Select
                && std::none_of(shape.pieces.cbegin(), shape.pieces.cend(), [](const Piece &x) { return x.type == Piece::Type::School; }))
                st.error = QStringLiteral("select 语句需要 {school}，查询才限于本校");
            if (!st.ok())
                break;
            p.m_shapes.append(shape);
        } else if (keyword == u"submit") {
            const QStringList w = rest.split(u' ', Qt::SkipEmptyParts);
            if (w.size() < 3) {
                st.error = QStringLiteral("submit 规则应为：submit 表 范围列 可改列…");
                break;
            }
            // The first word is the table (a name or a {hole}), the second the scope column, and
            // the rest the columns that may change.
            SubmitRule rule{w.at(0), w.at(1), w.mid(2)};
            QString table = rule.tableHole;
            if (table.startsWith(u'{') && table.endsWith(u'}')) {
                table = table.mid(1, table.size() - 2);
                if (std::none_of(p.m_tables.cbegin(), p.m_tables.cend(), [&](const TableRule &t) { return t.name == table; }))
                    st.error = QStringLiteral("表名占位 {%1} 没有 table 规则").arg(table);
            }
            // Every word other than the table must be an identifier; a {hole} table is checked
            // against the table rules above.
            for (const QString &c : w)
                if (!isIdentifier(c) && c != w.at(0))
                    st.error = QStringLiteral("%1 不是列名").arg(c);
            if (!isIdentifier(table))
                st.error = QStringLiteral("%1 不是表名").arg(w.at(0));
            if (!st.ok())
                break;
            p.m_submits.append(rule);
        } else {
            // This branch has no break; the failed status ends the loop through its condition.
            st.error = QStringLiteral("未知的规则 %1").arg(keyword.left(32));
        }
    }
    // On failure the whole policy is discarded, so callers never get a partly loaded one.
    if (st.ok())
        st.line = 0;
    else
        p = StatementPolicy();
    if (status)
        *status = st;
    return p;
}

QString StatementPolicy::tableFor(const QString &name, const QString &schoolType) const
{
    QString fallback;
    for (const TableRule &t : m_tables) {
        // An exact school-type match returns at once, even if a * rule came earlier. Example:
        // rules students * t_all and students primary t_p give t_p for primary and t_all for
        // middle.
        if (t.name != name)
            continue;
        if (t.type == schoolType)
            return t.table;
        if (t.type == u"*" && fallback.isEmpty())
            fallback = t.table;
    }
    return fallback;
}

std::optional<StatementPolicy::Match> StatementPolicy::matchShape(const Shape &shape, const QString &sql, const Caller &caller,
                                                                 const Placeholder &placeholder, bool *otherSchool) const
{
    Match m;
    m.kind = shape.kind;
    m.schoolColumn = shape.schoolColumn;
    m.typeColumn = shape.typeColumn;
    bool foreign = false;
    qsizetype pos = 0;
    const QStringView text(sql);
    for (const Piece &piece : shape.pieces) {
        switch (piece.type) {
        case Piece::Type::Literal:
            // Literals match exactly, case and whitespace included.
            if (!text.sliced(pos).startsWith(piece.text))
                return std::nullopt;
            m.sql += piece.text;
            pos += piece.text.size();
            break;
        case Piece::Type::Table: {
            const qsizetype start = pos;
            while (pos < text.size() && isIdentifierChar(text[pos]))
                ++pos;
            // Only the table of the session's own school type, spelt as the policy spells it; the
            // name put into the statement is the policy's, never the caller's.
            const QString table = tableFor(piece.text, caller.schoolType);
            // Only the table that the caller's school type resolves to is accepted, in the
            // policy's spelling; no resolution refuses the statement.
            if (table.isEmpty() || text.sliced(start, pos - start) != table)
                return std::nullopt;
            m.sql += table;
            break;
        }
        default: {
            // A school value may not be longer than the caller's own school. The minimum of 1 lets
            // a caller with an empty school still read a quoted value that then fails to compare.
            const qsizetype limit = piece.type == Piece::Type::School ? qMax<qsizetype>(caller.school.size(), 1) : piece.length;
            const std::optional<QString> value = readQuoted(text, pos, limit);
            if (!value)
                return std::nullopt;
            bool fits = false;
            switch (piece.type) {
            case Piece::Type::Account:
            case Piece::Type::Text:
                fits = !hasControlCharacter(*value);
                break;
            case Piece::Type::Hex:
                // Hex must be exactly N lowercase hex digits; the others may be shorter than N.
                fits = value->size() == piece.length
                    && std::all_of(value->cbegin(), value->cend(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
                break;
            case Piece::Type::Digits:
                fits = !value->isEmpty() && std::all_of(value->cbegin(), value->cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
                break;
            case Piece::Type::School:
                fits = true;
                // A wrong or unsigned-in school does not stop the walk, so only a statement that
                // otherwise fits the shape is reported as another school.
                foreign = foreign || !caller.signedIn() || *value != caller.school;
                break;
            default:
                break;
            }
            if (!fits)
                return std::nullopt;
            if (piece.type == Piece::Type::Account)
                m.account = *value;
            m.params.append(Value::text(*value));
            // Placeholders are numbered from 1 in order of appearance. With a back end whose
            // placeholder(1) is "?1", two values give ?1 and ?2.
            m.sql += placeholder(int(m.params.size()));
            break;
        }
        }
    }
    // The whole statement must be consumed, so text after the shape's end, such as a second
    // statement, refuses it.
    if (pos != text.size())
        return std::nullopt;
    if (foreign) {
        *otherSchool = true;
        return std::nullopt;
    }
    return m;
}

std::variant<StatementPolicy::Match, StatementPolicy::Refusal>
StatementPolicy::matchSelect(const QString &sql, const Caller &caller, const Placeholder &placeholder) const
{
    bool otherSchool = false;
    bool needsLogin = false;
    // Shapes are tried in file order and the first match wins. For a caller who is not signed in,
    // select shapes are skipped but login shapes are still tried.
    for (const Shape &shape : m_shapes) {
        if (shape.kind == Kind::Select && !caller.signedIn()) {
            needsLogin = true;
            continue;
        }
        if (std::optional<Match> m = matchShape(shape, sql, caller, placeholder, &otherSchool))
            return *m;
    }
    // Refusals rank another school first, then the missing sign-in, then the generic message.
    if (otherSchool)
        return Refusal{notAllowedText() + QStringLiteral("：只能查询本校的数据")};
    if (needsLogin)
        return Refusal{notSignedInText()};
    return Refusal{notAllowedText()};
}

std::variant<StatementPolicy::SubmitTarget, StatementPolicy::Refusal>
StatementPolicy::checkSubmit(const QString &table, const QString &keyFields, const Delta &delta, const Caller &caller) const
{
    if (!caller.signedIn())
        return Refusal{notSignedInText()};
    // Only an empty or blank key-field list is accepted.
    if (!keyFields.trimmed().isEmpty())
        return Refusal{notAllowedText() + QStringLiteral("：不接受 KEYFIELDS")};
    const SubmitRule *rule = nullptr;
    QString target;
    for (const SubmitRule &r : m_submits) {
        // A {hole} table resolves through the caller's school type; no resolution gives an empty
        // target, which is refused below.
        const QString resolved = r.tableHole.startsWith(u'{') ? tableFor(r.tableHole.mid(1, r.tableHole.size() - 2), caller.schoolType)
                                                              : r.tableHole;
        // The student grid's table carries no name of its own: an empty name means the first rule's table.
        if (table.trimmed().isEmpty() ? &r == &m_submits.first() : table.compare(resolved, Qt::CaseInsensitive) == 0) {
            rule = &r;
            target = resolved;
            break;
        }
    }
    if (!rule || target.isEmpty())
        return Refusal{notAllowedText() + QStringLiteral("：不能保存到此表")};
    if (const QString broken = delta.checkSanity(); !broken.isEmpty())
        return Refusal{QStringLiteral("Delta 无效：%1").arg(broken)};
    QList<int> scope;
    // Every delta column named like the scope column, in any case, is checked.
    for (int i = 0; i < delta.columns().size(); ++i) {
        if (delta.columns().at(i).name.compare(rule->scopeColumn, Qt::CaseInsensitive) == 0)
            scope.append(i);
    }
    if (scope.isEmpty())
        return Refusal{notAllowedText() + QStringLiteral("：提交的数据缺少学校代码")};
    for (const Delta::Change &change : delta.changes()) {
        if (change.action != Delta::Action::Modify)
            return Refusal{notAllowedText() + QStringLiteral("：只能修改，不能新增或删除")};
        for (int i : scope) {
            // The original value of each scope column must be non-null and equal the caller's
            // school, so only rows read from the caller's school can be changed.
            const Value &v = change.original.at(i);
            if (v.isNull() || v.toString() != caller.school)
                return Refusal{notAllowedText() + QStringLiteral("：只能修改本校的数据")};
        }
        for (const Delta::FieldValue &fv : change.values) {
            const QString &name = delta.columns().at(fv.column).name;
            // The scope column itself may only change if the rule lists it among the editable
            // columns.
            if (!rule->columns.contains(name, Qt::CaseInsensitive))
                return Refusal{notAllowedText() + QStringLiteral("：此列不可修改")};
        }
    }
    return SubmitTarget{target, rule->scopeColumn};
}

} // namespace kw::service
