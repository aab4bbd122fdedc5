#include "LoginQuery.h"

#include "SqlText.h"

namespace kw::queries {

QString loginQuery(const QString &account, const QString &digest, const QString &schoolType)
{
    // The account is pasted as typed, with its apostrophes doubled so that it can never end the
    // quoted text; the digest and the type are the client's own.
    return QStringLiteral("select * from USER_INFO WHERE USR='") + sqlValue(account) + QStringLiteral("' AND PWD='")
        + digest + QStringLiteral("' AND ATYPE='学校管理员' and deptid='") + schoolType
        + QStringLiteral("' and CREATE_USER='") + QLatin1String(kAccountCreator) + QStringLiteral("'");
}

} // namespace kw::queries
