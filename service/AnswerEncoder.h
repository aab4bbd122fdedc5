#pragma once

#include "Backend.h"
#include "ServiceSettings.h"
#include "Value.h"

#include <QByteArray>

namespace kw::service {

/// Turns the result of a call into the body of the HTTP answer, zstd-compressed when the caller
/// accepts it. A SELECT's rows are encoded and compressed on a second thread, block by block, while
/// the database is still reading further rows, so a large answer costs little more than its query.
class AnswerEncoder
{
public:
    /// An answer ready to send.
    struct Encoded
    {
        /// The bytes to send.
        QByteArray body;
        /// The body is zstd frames.
        bool compressed = false;
        /// What the body holds, for the log.
        kw::rpc::Value::Kind kind = kw::rpc::Value::Kind::Null;
        /// Rows of a record set, for the log.
        qsizetype rows = 0;
    };

    /// Rows the database hands over at a time.
    static constexpr qsizetype kBlockRows = 4096;

    /// Encodes under \a settings; \a acceptZstd says whether the caller reads zstd.
    AnswerEncoder(const ServiceSettings &settings, bool acceptZstd);

    /// \a value, encoded.
    Encoded encode(const kw::rpc::Value &value) const;
    /// The rows of \a sql, with \a params bound to its placeholders, from \a backend as an encoded record
    /// set; throws ServiceError (before anything is answered) when the query fails.
    Encoded encodeSelect(Backend &backend, const QString &sql, const QList<kw::rpc::Value> &params = {}) const;

private:
    const ServiceSettings &m_settings;
    bool m_acceptZstd;
};

} // namespace kw::service
