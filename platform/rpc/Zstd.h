#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kw::rpc {

/// zstd compression of request and answer bodies.
class Zstd
{
public:
    /// The level the client's "strongest" setting uses.
    static constexpr int kMaxLevel = 19;
    /// A fast level for large answers.
    static constexpr int kDefaultLevel = 3;

    /// The outcome of a decompression: the bytes, or an error message.
    struct Result { QByteArray data; QString error; bool ok() const { return error.isEmpty(); } };

    /// Compresses \a data at \a level (1–22).
    static QByteArray compress(QByteArrayView data, int level);
    /// Decompresses one or more frames of \a data, refusing to produce more than \a maxOutput bytes,
    /// so a small hostile body cannot expand into gigabytes.
    static Result decompress(QByteArrayView data, qsizetype maxOutput);
};

} // namespace kw::rpc
