#pragma once

#include "AnswerEncoder.h"
#include "Backend.h"
#include "Call.h"
#include "ServiceSettings.h"

namespace kw::service {

/// The remote functions of the data service. call() never throws: every failure becomes an exception
/// value whose text the client shows after its own fixed prefix.
class FunctionModule
{
public:
    /// Serves calls from \a backend under the limits of \a settings.
    FunctionModule(Backend &backend, const ServiceSettings &settings);

    /// Runs \a call and answers its result.
    kw::rpc::Value call(const kw::rpc::Call &call);
    /// Runs \a call and answers its result encoded by \a encoder; a SELECT is encoded while it is read.
    AnswerEncoder::Encoded answer(const kw::rpc::Call &call, const AnswerEncoder &encoder);

private:
    kw::rpc::Value select(const kw::rpc::Record &params);
    kw::rpc::Value runSql(const kw::rpc::Record &params);
    kw::rpc::Value submit(const kw::rpc::Record &params);
    kw::rpc::Value sysFunction(const kw::rpc::Record &params);
    QString sqlParam(const kw::rpc::Record &params, const QString &name) const;

    Backend &m_backend;
    const ServiceSettings &m_settings;
};

} // namespace kw::service
