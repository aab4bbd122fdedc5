#pragma once

#include "Delta.h"
#include "Value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace kw::service {

/// Who asks: the school a session is signed in for (empty before a login) and its school type.
struct Caller
{
    /// Code of the signed-in school; empty when the session has not signed in.
    QString school;
    /// School type of the signed-in account.
    QString schoolType;

    /// True once a login bound the session.
    bool signedIn() const { return !school.isEmpty(); }
};

/// The statements the service runs under a policy file (docs/security.md): query shapes whose quoted
/// values are typed holes, bound as parameters, and the change records a school may submit.
/// Thread-safe once built: matching reads it only.
class StatementPolicy
{
public:
    /// Result of reading a policy text.
    struct ParseStatus
    {
        /// Empty when the text is a valid policy.
        QString error;
        /// 1-based line of the fault.
        int line = 0;
        /// True when the text was read.
        bool ok() const { return error.isEmpty(); }
    };

    /// What a statement is to the policy.
    enum class Kind { Login, Select };

    /// A statement the policy accepts, ready to run.
    struct Match
    {
        /// Login or an ordinary query.
        Kind kind = Kind::Select;
        /// The statement with its holes replaced by placeholders (and tables by the policy's names).
        QString sql;
        /// The values of the holes, in placeholder order.
        QList<kw::rpc::Value> params;
        /// Login: the account name the throttle counts against.
        QString account;
        /// Login: columns of the one row that bind the session.
        QString schoolColumn, typeColumn;
    };

    /// Why a statement or change record is refused; the text names no SQL and no value.
    struct Refusal
    {
        /// The refusal's text for the caller.
        QString text;
    };

    /// A submit the policy accepts: the server table and the column that scopes it to the school.
    struct SubmitTarget
    {
        /// The server table to change.
        QString table;
        /// Column every changed row must hold the school's code in.
        QString scopeColumn;
    };

    /// Makes placeholder number n (1-based) of the database's dialect.
    using Placeholder = std::function<QString(int)>;

    /// Reads a policy from \a text; \a status says whether it was valid (an invalid text gives an
    /// empty policy that accepts nothing).
    static StatementPolicy parse(const QString &text, ParseStatus *status);
    /// The policy compiled into the service: the client's own statements (kwprint.policy).
    static StatementPolicy builtIn();
    /// The text of the built-in policy.
    static QString builtInText();

    /// The statement \a sql as the policy accepts it from \a caller, or the refusal.
    std::variant<Match, Refusal> matchSelect(const QString &sql, const Caller &caller, const Placeholder &placeholder) const;
    /// Whether \a caller may apply \a delta to \a table with \a keyFields; the target, or the refusal.
    std::variant<SubmitTarget, Refusal> checkSubmit(const QString &table, const QString &keyFields,
                                                    const kw::rpc::Delta &delta, const Caller &caller) const;

    /// The refusal text of a statement outside the policy.
    static QString notAllowedText();
    /// The refusal text of a call that needs a signed-in session.
    static QString notSignedInText();

private:
    struct Piece
    {
        enum class Type { Literal, Account, Text, Hex, Digits, School, Table };
        Type type = Type::Literal;
        QString text; // Literal: the text; Table: the table rule's name
        int length = 0;
    };
    struct Shape
    {
        Kind kind = Kind::Select;
        QList<Piece> pieces;
        QString schoolColumn, typeColumn;
    };
    struct TableRule
    {
        QString name, type, table;
    };
    struct SubmitRule
    {
        QString tableHole, scopeColumn;
        QStringList columns;
    };

    QString tableFor(const QString &name, const QString &schoolType) const;
    std::optional<Match> matchShape(const Shape &shape, const QString &sql, const Caller &caller,
                                    const Placeholder &placeholder, bool *otherSchool) const;
    static bool parseShape(const QString &text, Shape &shape, QString *error);

    QList<TableRule> m_tables;
    QList<Shape> m_shapes;
    QList<SubmitRule> m_submits;
};

} // namespace kw::service
