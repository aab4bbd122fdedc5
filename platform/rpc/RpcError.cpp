/*
 * Maps each RpcError kind to its fixed client text. The empty result after the switch is reached
 * only by a value outside the five enumerators.
 */
#include "RpcError.h"

namespace kw::rpc {

QString RpcError::text(Kind kind)
{
    switch (kind) {
    case Kind::NoResponse: return QStringLiteral("Error: Connection problems, no response received.");
    case Kind::TimedOut: return QStringLiteral("Error: Connection problems, response timed out.");
    case Kind::Terminating: return QStringLiteral("Error: Application Terminating.");
    case Kind::UnknownMessage: return QStringLiteral("Error: Unknown message received.");
    case Kind::Connection: return QStringLiteral("Error: Connection problems.");
    }
    return {};
}

} // namespace kw::rpc
