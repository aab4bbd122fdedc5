#pragma once

#include <QString>

namespace kw::rpc {

/// Why a decode failed. The decoder stops at the first fault.
enum class DecodeError {
    None,
    Truncated,     ///< the input ends inside a value
    Malformed,     ///< not well-formed CBOR (bad initial byte, bad UTF-8 …)
    WrongType,     ///< well-formed, but not what the protocol puts here
    TooDeep,       ///< nesting beyond DecodeLimits::maxDepth
    TooLarge,      ///< a length or count beyond its limit
    OutOfRange,    ///< a number outside what the value kind holds
    TrailingData,  ///< bytes after the one top-level value
    Inconsistent,  ///< parts that do not fit together (a row longer than the columns …)
};

/// The outcome of a decode: the error, the byte offset where it was found and a message for logs.
struct DecodeStatus
{
    /// What went wrong; None when nothing did.
    DecodeError error = DecodeError::None;
    /// Byte offset where decoding stopped.
    qint64 offset = 0;
    /// A description for logs and tests, in English.
    QString message;

    /// True when nothing went wrong.
    bool ok() const { return error == DecodeError::None; }
};

} // namespace kw::rpc
