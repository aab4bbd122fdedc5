// libFuzzer target for the decoder of every byte that crosses the network.
// Any input must give a status, never a crash, a hang or a sanitizer report; a value that decodes
// must encode and decode to itself.
#include "Codec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const kw::rpc::Codec::ValueResult r = kw::rpc::Codec::decode(bytes);
    if (r.status.ok()) {
        const kw::rpc::Codec::ValueResult again = kw::rpc::Codec::decode(kw::rpc::Codec::encode(r.value));
        if (!again.status.ok() || !(again.value == r.value))
            std::abort();
    } else if (!r.value.isNull() || r.status.offset < 0 || r.status.offset > qint64(size)) {
        std::abort();
    }
    (void)kw::rpc::Codec::decodeCall(bytes);
    return 0;
}
