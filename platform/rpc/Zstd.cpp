/*
 * Wraps zstd's one-shot compressor and a streaming decompressor that caps its output. compress
 * sizes its buffer by the library's worst-case bound and trims it to the written length.
 * decompress sizes its first buffer from the frames' announced total when there is one, refuses an
 * announced total over the limit, and otherwise grows the buffer as output fills it, never beyond
 * maxOutput.
 */
#include "Zstd.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_findDecompressedSize
#include <zstd.h>

#include <memory>

namespace kw::rpc {

QByteArray Zstd::compress(QByteArrayView data, int level)
{
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    const size_t n = ZSTD_compress(out.data(), size_t(out.size()), data.data(), size_t(data.size()), level);
    Q_ASSERT(!ZSTD_isError(n));
    out.truncate(qsizetype(n));
    return out;
}

Zstd::Result Zstd::decompress(QByteArrayView data, qsizetype maxOutput)
{
    Result result;
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!ctx) {
        result.error = QStringLiteral("out of memory");
        return result;
    }
    // Frame headers may announce their sizes (summed over all frames); a hint for the first
    // allocation only, since a hostile header can say anything.
    const unsigned long long announced = ZSTD_findDecompressedSize(data.data(), size_t(data.size()));
    // Without a usable announced size, decoding starts with zstd's recommended output block;
    // either way the buffer is capped at maxOutput below.
    qsizetype capacity = qsizetype(ZSTD_DStreamOutSize());
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR) {
        if (announced > quint64(maxOutput)) {
            result.error = QStringLiteral("content of %1 bytes exceeds the limit of %2").arg(announced).arg(maxOutput);
            return result;
        }
        capacity = qMax(capacity, qsizetype(announced));
    }
    capacity = qMin(capacity, maxOutput);
    result.data.resize(capacity);
    ZSTD_inBuffer in{data.data(), size_t(data.size()), 0};
    qsizetype produced = 0;
    size_t hint = 1;
    // hint starts non-zero so the loop runs at least once even for empty input; it ends once all
    // input is consumed and zstd reports the frame finished (hint 0).
    while (in.pos < in.size || hint != 0) {
        if (produced == result.data.size()) {
            if (produced >= maxOutput) {
                result.data.clear();
                result.error = QStringLiteral("content exceeds the limit of %1 bytes").arg(maxOutput);
                return result;
            }
            // The buffer doubles, or grows by at least one output block when that is larger,
            // clamped to maxOutput.
            result.data.resize(qMin(maxOutput, qMax(produced * 2, produced + qsizetype(ZSTD_DStreamOutSize()))));
        }
        ZSTD_outBuffer out{result.data.data() + produced, size_t(result.data.size() - produced), 0};
        hint = ZSTD_decompressStream(ctx.get(), &out, &in);
        if (ZSTD_isError(hint)) {
            result.data.clear();
            result.error = QString::fromLatin1(ZSTD_getErrorName(hint));
            return result;
        }
        produced += qsizetype(out.pos);
        // All input is used, the frame is unfinished, and zstd left output room unused, so no more
        // output can come: the data is cut short.
        if (in.pos == in.size && hint != 0 && out.pos < out.size) {
            result.data.clear();
            result.error = QStringLiteral("compressed data ends inside a frame");
            return result;
        }
    }
    result.data.truncate(produced);
    return result;
}

} // namespace kw::rpc
