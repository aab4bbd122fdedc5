#pragma once

#include "Error.h"

namespace kw::rpc {

/// A remote call that got no result. Its text is one of the five fixed client texts, shown as they stand.
class RpcError : public kw::Error
{
public:
    /// Why there is no result.
    enum class Kind {
        NoResponse,      ///< the connection closed before a whole answer came
        TimedOut,        ///< the network layer gave up waiting
        Terminating,     ///< the application is quitting during the wait
        UnknownMessage,  ///< an answer came, but it is not one well-formed value
        Connection,      ///< no connection could be opened (refused, unknown host, TLS failure …)
    };

    /// An error of \a kind with its fixed text, and the network layer's reason as \a detail.
    explicit RpcError(Kind kind, QString detail = {}) : kw::Error(text(kind), std::move(detail)), m_kind(kind) {}

    /// Which case this is.
    Kind kind() const noexcept { return m_kind; }
    /// The fixed text of \a kind.
    static QString text(Kind kind);

private:
    Kind m_kind;
};

} // namespace kw::rpc
