#pragma once

#include "AnswerEncoder.h"
#include "Backend.h"
#include "Call.h"
#include "DecodeStatus.h"
#include "LoginThrottle.h"
#include "ServiceSettings.h"
#include "SessionToken.h"
#include "StatementPolicy.h"

#include <QByteArrayView>

#include <optional>

namespace kw::service {

/// Who sends a call and what the call did to the session: filled by the HTTP side, read back after.
struct CallContext
{
    /// The school the session is signed in for (empty before a login).
    Caller caller;
    /// What the presented session token was.
    SessionToken::Status session = SessionToken::Status::NotToken;
    /// The caller presented the administrator's token.
    bool admin = false;
    /// The client's network address, for the login throttle and the log.
    QString address;

    /// The function the call names, once known, for the log ("(unreadable)" when the body is no call).
    QString function;

    /// Set when a login bound the session to a school.
    std::optional<Caller> signedIn;
    /// Set when the call was refused: a short reason for the log, without SQL or values.
    QString refused;
    /// Rows a table operation wrote, for the log; -1 when the call writes no table.
    qint64 written = -1;
};

/// The remote functions of the data service, each under the statement policy. answer() never throws:
/// every failure and refusal becomes an exception value whose text the client shows after its own
/// fixed prefix.
class FunctionModule
{
public:
    /// Serves calls from \a backend under the limits of \a settings and under \a policy; without a
    /// policy every statement runs for anyone ("--policy open").
    FunctionModule(Backend &backend, const ServiceSettings &settings, const StatementPolicy *policy);

    /// Decodes the request \a body (a CBOR call, already decompressed) and answers it like answer().
    /// A call that the function and the session alone say will be refused (an anonymous SUBMIT, an
    /// administrative function without the token) is refused before its parameters are decoded.
    AnswerEncoder::Encoded answerRequest(QByteArrayView body, const AnswerEncoder &encoder, CallContext &context);
    /// Runs \a call for the caller in \a context and answers its result encoded by \a encoder; a
    /// SELECT is encoded while it is read.
    AnswerEncoder::Encoded answer(const kw::rpc::Call &call, const AnswerEncoder &encoder, CallContext &context);

    /// The database the calls run on.
    Backend &backend() const { return m_backend; }

    /// The refusal text of a session whose token expired, was altered or comes from another key.
    static QString sessionEndedText();
    /// The refusal text of an administrative function called without the administrator's token.
    static QString adminOnlyText();
    /// The answer's text for a request body that is no call: where and why decoding stopped.
    static QString undecodableText(const kw::rpc::DecodeStatus &status);

private:
    void refuseBeforeDecoding(const QString &function, const CallContext &context) const;
    AnswerEncoder::Encoded dispatch(const kw::rpc::Call &call, const AnswerEncoder &encoder, CallContext &context);
    AnswerEncoder::Encoded select(const kw::rpc::Record &params, const AnswerEncoder &encoder, CallContext &context);
    AnswerEncoder::Encoded login(const StatementPolicy::Match &match, const AnswerEncoder &encoder, CallContext &context);
    kw::rpc::Value call(const kw::rpc::Call &call, CallContext &context);
    kw::rpc::Value runSql(const kw::rpc::Record &params);
    kw::rpc::Value submit(const kw::rpc::Record &params, CallContext &context);
    kw::rpc::Value sysFunction(const kw::rpc::Record &params, CallContext &context);
    kw::rpc::Value reshape(const kw::rpc::Record &params);
    QString sqlParam(const kw::rpc::Record &params, const QString &name) const;
    bool unrestricted(const CallContext &context) const { return !m_policy || context.admin; }

    Backend &m_backend;
    const ServiceSettings &m_settings;
    const StatementPolicy *m_policy;
    LoginThrottle m_throttle;
};

} // namespace kw::service
