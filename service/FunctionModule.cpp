#include "FunctionModule.h"

#include "Delta.h"
#include "Record.h"
#include "ServiceError.h"
#include "Submitter.h"

using kw::rpc::Record;
using kw::rpc::Value;

namespace kw::service {

namespace {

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

Value notSupportedYet(const QString &what)
{
    return Value::exception(QStringLiteral("数据服务暂不支持 %1（not supported yet）").arg(what));
}

} // namespace

FunctionModule::FunctionModule(Backend &backend, const ServiceSettings &settings)
    : m_backend(backend), m_settings(settings)
{
}

Value FunctionModule::call(const kw::rpc::Call &call)
{
    try {
        if (call.function == u"SELECT")
            return select(call.params);
        if (call.function == u"RUNSQL")
            return runSql(call.params);
        if (call.function == u"SUBMIT")
            return submit(call.params);
        if (call.function == u"RESHAPE")
            return notSupportedYet(QStringLiteral("RESHAPE"));
        if (call.function == u"sysfunction")
            return sysFunction(call.params);
        return Value::exception(QStringLiteral("未知的远程函数 %1").arg(call.function.left(64)));
    } catch (const kw::Error &e) {
        return Value::exception(e.message());
    } catch (const std::bad_alloc &) {
        return Value::exception(QStringLiteral("数据服务内存不足"));
    } catch (...) {
        return Value::exception(QStringLiteral("数据服务内部错误"));
    }
}

AnswerEncoder::Encoded FunctionModule::answer(const kw::rpc::Call &call, const AnswerEncoder &encoder)
{
    if (call.function == u"SELECT") {
        try {
            return encoder.encodeSelect(m_backend, sqlParam(call.params, QStringLiteral("sql")));
        } catch (const kw::Error &e) {
            return encoder.encode(Value::exception(e.message()));
        } catch (const std::bad_alloc &) {
            return encoder.encode(Value::exception(QStringLiteral("数据服务内存不足")));
        } catch (...) {
            return encoder.encode(Value::exception(QStringLiteral("数据服务内部错误")));
        }
    }
    return encoder.encode(this->call(call));
}

QString FunctionModule::sqlParam(const Record &params, const QString &name) const
{
    const QString sql = textParam(params, name, true);
    if (sql.size() > m_settings.maxSqlLength)
        throw ServiceError(QStringLiteral("SQL 语句长度 %1 超过上限 %2").arg(sql.size()).arg(m_settings.maxSqlLength));
    if (sql.trimmed().isEmpty())
        throw ServiceError(QStringLiteral("SQL 语句为空"));
    return sql;
}

Value FunctionModule::select(const Record &params)
{
    return Value::recordSet(m_backend.select(sqlParam(params, QStringLiteral("sql")), m_settings.maxRows));
}

Value FunctionModule::runSql(const Record &params)
{
    m_backend.runScript(sqlParam(params, QStringLiteral("sql")));
    return Value::boolean(true);
}

Value FunctionModule::submit(const Record &params)
{
    const QString table = textParam(params, QStringLiteral("TBNAME"), true);
    const QString keyFields = textParam(params, QStringLiteral("KEYFIELDS"), false);
    const Value *delta = params.find(u"Delta");
    if (!delta || delta->kind() != Value::Kind::Delta)
        throw ServiceError(QStringLiteral("参数 Delta 应为变更记录"));
    m_backend.transaction([&](SqlTransaction &tx) { Submitter::apply(tx, table, keyFields, delta->asDelta()); });
    return Value::boolean(true);
}

Value FunctionModule::sysFunction(const Record &params)
{
    const Value *method = params.find(u"method");
    if (!method || method->kind() != Value::Kind::Integer)
        throw ServiceError(QStringLiteral("参数 method 应为整数"));
    switch (method->asInteger()) {
    case 3:
    case 4:
    case 5:
        return notSupportedYet(QStringLiteral("sysfunction %1").arg(method->asInteger()));
    default:
        return Value::exception(QStringLiteral("未知的 sysfunction 方法 %1").arg(method->asInteger()));
    }
}

} // namespace kw::service
