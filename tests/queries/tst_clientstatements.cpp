#include "LoginQuery.h"
#include "SchoolQueries.h"

#include "StatementPolicy.h"

#include <QTest>

using kw::service::Caller;
using kw::service::StatementPolicy;

namespace {

const QString kProject = QString::fromLatin1(kw::queries::kProjectId);
const QString kDigest = QStringLiteral("e10adc3949ba59abbe56e057f20f883e");
/// The longest account name the service's sign-in statement takes.
constexpr int kLongestAccount = 64;

QString placeholder(int n)
{
    return QStringLiteral("?%1").arg(n);
}

} // namespace

/// Every statement the client can send, built by the client's own builders, goes through the
/// service's built-in policy as the service would put it: a refusal here is a school that cannot sign
/// in or print, whatever the other tests say.
class tst_ClientStatements : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void logins_data();
    void logins();
    void schoolStatements_data();
    void schoolStatements();
};

void tst_ClientStatements::logins_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("schoolType");
    for (const char *type : {"1", "2"}) {
        QTest::addRow("type %s, plain", type) << QStringLiteral("demo") << QString::fromLatin1(type);
        QTest::addRow("type %s, apostrophes", type) << QStringLiteral("o'neil''s ' ") << QString::fromLatin1(type);
        QTest::addRow("type %s, Chinese", type) << QStringLiteral("乌鲁木齐市第一中学管理员") << QString::fromLatin1(type);
        QTest::addRow("type %s, empty", type) << QString() << QString::fromLatin1(type);
        QTest::addRow("type %s, longest, all apostrophes", type) << QString(kLongestAccount, u'\'') << QString::fromLatin1(type);
        QTest::addRow("type %s, longest, Chinese and quotes", type)
            << (QStringLiteral("学'") + QString(kLongestAccount - 4, u'校') + QStringLiteral("'a'")).left(kLongestAccount)
            << QString::fromLatin1(type);
    }
}

void tst_ClientStatements::logins()
{
    QFETCH(QString, account);
    QFETCH(QString, schoolType);
    QCOMPARE(account.size() <= kLongestAccount, true);
    const QString sql = kw::queries::loginQuery(account, kDigest, schoolType);
    const auto result = StatementPolicy::builtIn().matchSelect(sql, Caller{}, placeholder);
    const auto *m = std::get_if<StatementPolicy::Match>(&result);
    QVERIFY2(m, m ? "" : qPrintable(std::get<StatementPolicy::Refusal>(result).text + u'\n' + sql));
    QCOMPARE(m->kind, StatementPolicy::Kind::Login);
    // The service binds exactly what the user typed, whatever the quoting did to it on the way.
    QCOMPARE(m->account, account);
    QCOMPARE(m->params.size(), 3);
    QCOMPARE(m->params.at(1).asText(), kDigest);
    QCOMPARE(m->params.at(2).asText(), schoolType);
}

void tst_ClientStatements::schoolStatements_data()
{
    QTest::addColumn<QString>("schoolType");
    QTest::addColumn<QString>("schoolCode");
    // Type "2" reads the middle schools' tables; every other type, the primary schools'.
    for (const char *type : {"1", "2", "3"}) {
        QTest::addRow("type %s, a code", type) << QString::fromLatin1(type) << QStringLiteral("65010201");
        QTest::addRow("type %s, a code with apostrophes", type) << QString::fromLatin1(type) << QStringLiteral("6501'02''01'");
        QTest::addRow("type %s, a Chinese code", type) << QString::fromLatin1(type) << QStringLiteral("天山区实验小学");
        QTest::addRow("type %s, a long code", type) << QString::fromLatin1(type) << QString(256, u'学') + u'\'';
    }
}

void tst_ClientStatements::schoolStatements()
{
    QFETCH(QString, schoolType);
    QFETCH(QString, schoolCode);
    // The session of the school, as the login bound it; the statements are built as the window builds them.
    const Caller caller{schoolCode, schoolType};
    const kw::queries::SchoolTables tables = kw::queries::tablesFor(schoolType == QLatin1String("2"));
    QStringList statements{kw::queries::schoolQuery(tables.schools, kProject, schoolCode)};
    using kw::queries::StudentList;
    for (StudentList list : {StudentList::Day26, StudentList::Day25ByTicket, StudentList::Day25ByClass})
        statements << kw::queries::studentQuery(list, tables.students, schoolCode, kProject);
    for (const QString &sql : std::as_const(statements)) {
        const auto result = StatementPolicy::builtIn().matchSelect(sql, caller, placeholder);
        const auto *m = std::get_if<StatementPolicy::Match>(&result);
        QVERIFY2(m, m ? "" : qPrintable(std::get<StatementPolicy::Refusal>(result).text + u'\n' + sql));
        QCOMPARE(m->kind, StatementPolicy::Kind::Select);
        QStringList bound;
        for (const kw::rpc::Value &v : m->params)
            bound << v.asText();
        QVERIFY2(bound.contains(schoolCode), qPrintable(bound.join(u'|')));
        QVERIFY(bound.contains(kProject));
        // The policy puts its own table name into the statement: the client's must be the same.
        QVERIFY(m->sql.contains(u' ' + (sql == statements.first() ? tables.schools : tables.students) + u' '));
    }
}

QTEST_GUILESS_MAIN(tst_ClientStatements)
#include "tst_clientstatements.moc"
