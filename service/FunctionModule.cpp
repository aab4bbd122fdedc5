/*
 * Answers remote calls for the data service. A request body is decoded into a function and
 * parameters, checked against the caller's rights, and run on the backend, and every outcome,
 * failures included, is encoded as an answer. answerRequest() takes raw bytes and can refuse by
 * function name and session before decoding. answer() takes a call that is already decoded and
 * relies on the same checks made later in select(), call() and submit(). SELECT goes through the
 * statement policy, which rewrites it, marks it as a login or refuses it. RUNSQL, RESHAPE and
 * sysfunction need unrestricted(context). The CallContext carries the function name, refusal
 * reason, signed-in caller and written result back to the caller.
 */
#include "FunctionModule.h"

#include "Codec.h"
#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"
#include "ServiceError.h"
#include "ServiceLog.h"
#include "Submitter.h"
#include "TableOperations.h"

using kw::rpc::Record;
using kw::rpc::Value;

namespace kw::service {

namespace {

// A call the policy does not allow. Its text goes to the caller; the reason, which holds neither SQL
// nor values, goes to the log.
class Refused : public ServiceError
{
public:
    // text is what the caller sees. reason is kept apart and is copied into context.refused by
    // guarded().
    Refused(const QString &text, QString reason) : ServiceError(text), m_reason(std::move(reason)) {}
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// A missing parameter and a null one count alike: a required one throws with its name, and an
// optional one yields an empty string. A value present with a kind other than Text or String is
// refused with its kind named, not converted.
QString textParam(const Record &params, const QString &name, bool required)
{
    const Value *v = params.find(name);
    if (!v || v->isNull()) {
        if (required)
            throw ServiceError(QStringLiteral("缺少参数 %1").arg(name));
        return {};
    }
    if (v->kind() != Value::Kind::Text && v->kind() != Value::Kind::String)
        throw ServiceError(QStringLiteral("参数 %1 应为文本，收到的是 %2").arg(name, Value::kindName(v->kind())));
    return v->toString();
}

// Runs \a work and turns every failure into an exception value; refusals are noted in \a context.
template <class Work>
AnswerEncoder::Encoded guarded(const AnswerEncoder &encoder, CallContext &context, Work &&work)
{
    // Refused is caught first; it is the only case that sets context.refused. Memory exhaustion
    // and unknown exceptions get fixed texts, so their details never reach the caller.
    try {
        return work();
    } catch (const Refused &e) {
        context.refused = e.reason();
        return encoder.encode(Value::exception(e.message()));
    } catch (const kw::Error &e) {
        return encoder.encode(Value::exception(e.message()));
    } catch (const std::bad_alloc &) {
        return encoder.encode(Value::exception(QStringLiteral("数据服务内存不足")));
    } catch (...) {
        return encoder.encode(Value::exception(QStringLiteral("数据服务内部错误")));
    }
}

} // namespace

FunctionModule::FunctionModule(Backend &backend, const ServiceSettings &settings, const StatementPolicy *policy)
    : m_backend(backend), m_settings(settings), m_policy(policy), m_throttle(settings.loginThrottle)
{
    // The call time limit is set on the backend once, at construction, from whole seconds in the
    // settings.
    m_backend.setCallTimeLimit(std::chrono::seconds(settings.callTimeLimitSeconds));
}

QString FunctionModule::sessionEndedText()
{
    return QStringLiteral("登录已过期，请重新登录");
}

QString FunctionModule::adminOnlyText()
{
    return QStringLiteral("数据服务不允许执行此功能：需要管理员令牌");
}

QString FunctionModule::undecodableText(const kw::rpc::DecodeStatus &status)
{
    // status.offset is the byte position the decoder reports, shown with its message.
    return QStringLiteral("请求无法解析（第 %1 字节）：%2").arg(status.offset).arg(status.message);
}

AnswerEncoder::Encoded FunctionModule::answerRequest(QByteArrayView body, const AnswerEncoder &encoder, CallContext &context)
{
    return guarded(encoder, context, [&] {
        // What the function and the session already decide is decided before the parameters are
        // decoded: a stranger's change record of millions of cells costs a glance at its name.
        const QString function = kw::rpc::Codec::peekFunction(body);
        // When peekFunction() yields no name, the early checks are skipped and the full decode
        // below decides.
        if (!function.isEmpty()) {
            context.function = function;
            refuseBeforeDecoding(function, context);
        }
        // The settings' decode limits apply here. A failure records "(unreadable)" as the function
        // and becomes a ServiceError, which guarded() turns into an exception answer.
        const kw::rpc::Codec::CallResult decoded = kw::rpc::Codec::decodeCall(body, m_settings.decodeLimits);
        if (!decoded.status.ok()) {
            context.function = QStringLiteral("(unreadable)");
            throw ServiceError(undecodableText(decoded.status));
        }
        // The decoded name replaces the peeked one in the context.
        context.function = decoded.call.function;
        return dispatch(decoded.call, encoder, context);
    });
}

void FunctionModule::refuseBeforeDecoding(const QString &function, const CallContext &context) const
{
    if (unrestricted(context))
        return;
    if (function == u"RUNSQL" || function == u"RESHAPE" || function == u"sysfunction")
        throw Refused(adminOnlyText(), QStringLiteral("administrator's token missing"));
    // A SUBMIT with no signed-in caller is refused here already. It gets the session-ended text
    // when the token expired or was invalid, so a lapsed login reads differently from no login.
    // SUBMITs from signed-in callers still face the policy after decoding.
    if (function == u"SUBMIT" && !context.caller.signedIn()) {
        if (context.session == SessionToken::Status::Expired || context.session == SessionToken::Status::Invalid)
            throw Refused(sessionEndedText(), QStringLiteral("session ended"));
        throw Refused(StatementPolicy::notSignedInText(), QStringLiteral("change record not allowed"));
    }
}

AnswerEncoder::Encoded FunctionModule::answer(const kw::rpc::Call &call, const AnswerEncoder &encoder, CallContext &context)
{
    return guarded(encoder, context, [&] { return dispatch(call, encoder, context); });
}

AnswerEncoder::Encoded FunctionModule::dispatch(const kw::rpc::Call &call, const AnswerEncoder &encoder, CallContext &context)
{
    // SELECT is encoded by encodeSelect() straight from the backend. Every other function yields a
    // Value that is encoded afterwards.
    if (call.function == u"SELECT")
        return select(call.params, encoder, context);
    return encoder.encode(this->call(call, context));
}

QString FunctionModule::sqlParam(const Record &params, const QString &name) const
{
    const QString sql = textParam(params, name, true);
    // Length is counted in the QString's UTF-16 units and checked before the blank test; a
    // statement of only whitespace is refused too.
    if (sql.size() > m_settings.maxSqlLength)
        throw ServiceError(QStringLiteral("SQL 语句长度 %1 超过上限 %2").arg(sql.size()).arg(m_settings.maxSqlLength));
    if (sql.trimmed().isEmpty())
        throw ServiceError(QStringLiteral("SQL 语句为空"));
    return sql;
}

AnswerEncoder::Encoded FunctionModule::select(const Record &params, const AnswerEncoder &encoder, CallContext &context)
{
    const QString sql = sqlParam(params, QStringLiteral("sql"));
    // Unrestricted callers run their SQL as sent. Anyone else runs only the SQL and bound params
    // of the policy's match, with placeholders written in the backend's own style.
    if (unrestricted(context))
        return encoder.encodeSelect(m_backend, sql);
    auto matched = m_policy->matchSelect(sql, context.caller, [this](int n) { return m_backend.placeholder(n); });
    if (auto *refusal = std::get_if<StatementPolicy::Refusal>(&matched)) {
        // A login is always allowed; anything else from a session whose token failed is told why.
        if (context.session == SessionToken::Status::Expired || context.session == SessionToken::Status::Invalid)
            throw Refused(sessionEndedText(), QStringLiteral("session ended"));
        throw Refused(refusal->text, QStringLiteral("statement not allowed"));
    }
    const auto &match = std::get<StatementPolicy::Match>(matched);
    // A login match is not sent as a plain select: login() runs it under the throttle and may sign
    // the caller in.
    if (match.kind == StatementPolicy::Kind::Login)
        return login(match, encoder, context);
    return encoder.encodeSelect(m_backend, match.sql, match.params);
}

AnswerEncoder::Encoded FunctionModule::login(const StatementPolicy::Match &match, const AnswerEncoder &encoder, CallContext &context)
{
    // The log names the account and the address, never the password's digest or the statement.
    const QString who = QStringLiteral("account \"%1\" from %2")
                            .arg(ServiceLog::shown(match.account), ServiceLog::shown(context.address));
    // The throttle is asked before any database work, so a throttled attempt never reaches the
    // backend.
    const LoginThrottle::Attempt attempt = m_throttle.begin(match.account, context.address, LoginThrottle::Clock::now());
    if (!attempt.admitted()) {
        // The wait count is divided by 1000, rounding up: 1500 gives 2 and 1000 gives 1, so a
        // positive wait never shows as 0.
        const auto seconds = (attempt.wait.count() + 999) / 1000;
        ServiceLog::write(QStringLiteral("login throttled: %1, %2 s to wait (failures: %3 of the account from this address, "
                                         "%4 from this address, %5 of the account)")
                              .arg(who).arg(seconds).arg(attempt.pairFailures).arg(attempt.addressFailures).arg(attempt.accountFailures));
        throw Refused(QStringLiteral("登录失败次数过多，请 %1 秒后再试").arg(seconds), QStringLiteral("login throttled"));
    }
    if (attempt.cleanAddressPassed)
        ServiceLog::write(QStringLiteral("login let in from an address without failures: %1, while the account waits after %2 failures")
                              .arg(who).arg(attempt.accountFailures - 1));
    kw::rpc::RecordSet rows;
    try {
        rows = m_backend.select(match.sql, m_settings.maxRows, match.params);
    } catch (...) {
        // When the statement throws, the throttle is told the attempt was cancelled, and the error
        // is rethrown so guarded() answers with it.
        m_throttle.cancelled(match.account, context.address);
        throw;
    }
    const int school = rows.columnIndex(match.schoolColumn), type = rows.columnIndex(match.typeColumn);
    // A sign-in needs exactly one row, both named columns present and a non-empty school. Anything
    // else is logged as a failure but still answered with the rows, not with an error. Only a
    // success is reported to the throttle here.
    if (rows.rowCount() == 1 && school >= 0 && type >= 0 && !rows.value(0, school).toString().isEmpty()) {
        m_throttle.succeeded(match.account, context.address);
        context.signedIn = Caller{rows.value(0, school).toString(), rows.value(0, type).toString()};
    } else {
        ServiceLog::write(QStringLiteral("login failed: %1 (failures: %2 of the account from this address, %3 from this address, "
                                         "%4 of the account)")
                              .arg(who).arg(attempt.pairFailures).arg(attempt.addressFailures).arg(attempt.accountFailures));
    }
    return encoder.encode(Value::recordSet(rows));
}

Value FunctionModule::call(const kw::rpc::Call &call, CallContext &context)
{
    const bool known = call.function == u"RUNSQL" || call.function == u"SUBMIT" || call.function == u"RESHAPE"
                    || call.function == u"sysfunction";
    // An unknown name comes back as an exception value rather than a thrown error. The name is cut
    // to 64 characters, and context.refused stays empty.
    if (!known)
        return Value::exception(QStringLiteral("未知的远程函数 %1").arg(call.function.left(64)));
    // SUBMIT is handled before the administrator check because signed-in callers may submit within
    // the policy.
    if (call.function == u"SUBMIT")
        return submit(call.params, context);
    // Statements and table operations of the administrator's own choosing.
    if (!unrestricted(context))
        throw Refused(adminOnlyText(), QStringLiteral("administrator's token missing"));
    if (call.function == u"RUNSQL")
        return runSql(call.params);
    if (call.function == u"RESHAPE")
        return reshape(call.params);
    return sysFunction(call.params, context);
}

Value FunctionModule::runSql(const Record &params)
{
    // The answer is true once runScript() returns; anything it throws reaches guarded().
    m_backend.runScript(sqlParam(params, QStringLiteral("sql")));
    return Value::boolean(true);
}

Value FunctionModule::submit(const Record &params, CallContext &context)
{
    const QString table = textParam(params, QStringLiteral("TBNAME"), true);
    const QString keyFields = textParam(params, QStringLiteral("KEYFIELDS"), false);
    const Value *delta = params.find(u"Delta");
    // A Delta that is missing, null or of another kind is refused before any rights check.
    if (!delta || delta->kind() != Value::Kind::Delta)
        throw ServiceError(QStringLiteral("参数 Delta 应为变更记录"));
    if (unrestricted(context)) {
        // Unrestricted callers apply the change record to the table and key fields they name.
        m_backend.transaction([&](SqlTransaction &tx) { Submitter::apply(tx, table, keyFields, delta->asDelta()); });
        return Value::boolean(true);
    }
    if (!context.caller.signedIn()
        && (context.session == SessionToken::Status::Expired || context.session == SessionToken::Status::Invalid))
        throw Refused(sessionEndedText(), QStringLiteral("session ended"));
    // Otherwise the caller's table name and key fields only feed the policy's check. The apply
    // uses target.table, empty key fields, and a scope that fixes target.scopeColumn to the
    // caller's school.
    auto checked = m_policy->checkSubmit(table, keyFields, delta->asDelta(), context.caller);
    if (auto *refusal = std::get_if<StatementPolicy::Refusal>(&checked))
        throw Refused(refusal->text, QStringLiteral("change record not allowed"));
    const auto &target = std::get<StatementPolicy::SubmitTarget>(checked);
    const Submitter::Scope scope{target.scopeColumn, Value::text(context.caller.school)};
    m_backend.transaction([&](SqlTransaction &tx) { Submitter::apply(tx, target.table, QString(), delta->asDelta(), scope); });
    return Value::boolean(true);
}

Value FunctionModule::sysFunction(const Record &params, CallContext &context)
{
    const Value *method = params.find(u"method");
    // method must be an Integer value. Only 3, 4 and 5 are handled; any other number falls to the
    // default branch.
    if (!method || method->kind() != Value::Kind::Integer)
        throw ServiceError(QStringLiteral("参数 method 应为整数"));
    TableOperations operations(m_backend, m_settings);
    switch (method->asInteger()) {
    case 3: {
        const QString table = textParam(params, QStringLiteral("TBNAME"), true);
        const QString sql = sqlParam(params, QStringLiteral("SQL"));
        const QString constValues = textParam(params, QStringLiteral("CONSTVALUE"), false);
        // CONSTVALUE is bounded by the same length limit as SQL text.
        if (constValues.size() > m_settings.maxSqlLength)
            throw ServiceError(QStringLiteral("CONSTVALUE 长度 %1 超过上限 %2").arg(constValues.size()).arg(m_settings.maxSqlLength));
        // context.written takes what each table operation returns, so the code that called
        // answer() can read it.
        context.written = operations.queryToNewTable(table, sql, constValues);
        return Value::boolean(true);
    }
    case 4: {
        const QString table = textParam(params, QStringLiteral("TBNAME"), true);
        const Value *rows = params.find(u"TBVALUE");
        if (!rows || rows->kind() != Value::Kind::RecordSet)
            throw ServiceError(QStringLiteral("参数 TBVALUE 应为记录集"));
        context.written = operations.recordSetToNewTable(table, rows->asRecordSet());
        return Value::boolean(true);
    }
    case 5: {
        const QString lsql = sqlParam(params, QStringLiteral("lsql"));
        const QString rsql = sqlParam(params, QStringLiteral("rsql"));
        const QString keyFields = textParam(params, QStringLiteral("keyfields"), true);
        const QString writeFields = textParam(params, QStringLiteral("writefields"), true);
        context.written = operations.merge(lsql, rsql, keyFields, writeFields);
        return Value::boolean(true);
    }
    default:
        // An unknown method gives an exception value, not a thrown error.
        return Value::exception(QStringLiteral("未知的 sysfunction 方法 %1").arg(method->asInteger()));
    }
}

Value FunctionModule::reshape(const Record &params)
{
    const QString sql = sqlParam(params, QStringLiteral("SQL"));
    // GROUPFDS may be omitted and then reads as empty; VALUEFDS may not. The reshaped result
    // itself is the answer value.
    const QString groupFields = textParam(params, QStringLiteral("GROUPFDS"), false);
    const QString valueField = textParam(params, QStringLiteral("VALUEFDS"), true);
    return TableOperations(m_backend, m_settings).reshape(sql, groupFields, valueField);
}

} // namespace kw::service
