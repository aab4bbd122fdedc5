#pragma once

#include <QByteArrayView>

namespace kw::rpc {

/// UTF-8 checks for text that moves as raw bytes (record-set cells are kept and sent as UTF-8).
class Utf8
{
public:
    /// True when \a bytes is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    static bool isValid(QByteArrayView bytes);
};

} // namespace kw::rpc
