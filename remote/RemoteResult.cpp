/*
 * Turns the value a remote function returns into either success or a kw::Error. Each check accepts
 * boolean true, and the select check also accepts a record set. Anything else goes to fail, which
 * picks one of the function's three texts by whether the value is boolean false, an exception or
 * something else.
 */
#include "RemoteResult.h"

#include "Error.h"

namespace remote {

using kw::rpc::Value;

namespace {

// Puts the service's exception text on a line of its own after the select and sysfunction
// prefixes.
const QString kCR = QStringLiteral("\r");

bool isTrue(const Value &v)
{
    return v.kind() == Value::Kind::Boolean && v.asBoolean();
}

bool isFalse(const Value &v)
{
    return v.kind() == Value::Kind::Boolean && !v.asBoolean();
}

// One function's three failure texts: boolean false, an exception (its text appended), anything else.
[[noreturn]] void fail(const Value &result, const QString &whenFalse, const QString &exceptionPrefix,
                       const QString &otherwise)
{
    if (isFalse(result))
        throw kw::Error(whenFalse);
    if (result.kind() == Value::Kind::Exception)
        throw kw::Error(exceptionPrefix + result.asText());
    throw kw::Error(otherwise);
}

} // namespace

bool checkSelectResult(const Value &result)
{
    if (result.kind() == Value::Kind::RecordSet)
        return true;
    if (isTrue(result))
        return false;
    // fail never returns, so the function needs no return statement after it.
    fail(result, QStringLiteral("打开远程数据错误失败"), QStringLiteral("打开远程数据错误失败,失败信息:") + kCR,
         QStringLiteral("打开远程数据错误失败,未知错误:"));
}

void checkSubmitResult(const Value &result)
{
    if (isTrue(result))
        return;
    fail(result, QStringLiteral("保存数据错误失败"), QStringLiteral("保存数据错误失败:"),
         QStringLiteral("保存数据错误失败:未知错误"));
}

void checkRunSqlResult(const Value &result)
{
    if (isTrue(result))
        return;
    fail(result, QStringLiteral("执行远程语句失败"), QStringLiteral("执行远程语句失败:"),
         QStringLiteral("执行远程语句失败:未知错误"));
}

void checkSysFunctionResult(const Value &result)
{
    if (isTrue(result))
        return;
    fail(result, QStringLiteral("执行失败！"), QStringLiteral("调用远程服务器失败:") + kCR,
         QStringLiteral("调用远程服务器失败,未知错误！"));
}

} // namespace remote
