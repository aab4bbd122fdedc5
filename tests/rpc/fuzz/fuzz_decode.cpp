// libFuzzer target for the decoder of every byte that crosses the network.
// Any input must give a status, never a crash, a hang or a sanitizer report; a value that decodes
// must encode and decode to itself. Decoded once under the default limits and once under small
// ones, so the limit checks themselves are explored: a value that decodes under the small limits
// holds no more cells, members or rows than they allow. The function a call names, read without
// decoding its params, is the one the whole decode finds.
#include "Codec.h"
#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"

#include <cstdint>
#include <cstdlib>

using kw::rpc::Codec;
using kw::rpc::DecodeLimits;
using kw::rpc::Value;

namespace {

struct Counts
{
    qint64 cells = 0;
    qint64 members = 0; // of the largest record
    qint64 rows = 0;    // of the largest record set
};

void count(const Value &v, Counts &c)
{
    switch (v.kind()) {
    case Value::Kind::Record: {
        const kw::rpc::Record &r = v.asRecord();
        c.members = qMax<qint64>(c.members, r.count());
        for (qsizetype i = 0; i < r.count(); ++i)
            count(r.valueAt(i), c);
        break;
    }
    case Value::Kind::RecordSet: {
        const kw::rpc::RecordSet &rs = v.asRecordSet();
        c.rows = qMax<qint64>(c.rows, rs.rowCount());
        c.cells += rs.rowCount() * rs.columnCount();
        break;
    }
    case Value::Kind::Delta:
        for (const kw::rpc::Delta::Change &ch : v.asDelta().changes())
            c.cells += ch.original.size() + ch.values.size();
        break;
    default:
        break;
    }
}

void checkOne(QByteArrayView bytes, const DecodeLimits &limits)
{
    const Codec::ValueResult r = Codec::decode(bytes, limits);
    if (r.status.ok()) {
        const Codec::ValueResult again = Codec::decode(Codec::encode(r.value), limits);
        if (!again.status.ok() || !(again.value == r.value))
            std::abort();
        Counts c;
        count(r.value, c);
        if (c.cells > limits.maxCells || c.members > limits.maxMembers || c.rows > limits.maxRows)
            std::abort();
    } else if (!r.value.isNull() || r.status.offset < 0 || r.status.offset > qint64(bytes.size())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkOne(bytes, DecodeLimits{});
    DecodeLimits small;
    small.maxDepth = 4;
    small.maxStringBytes = 256;
    small.maxMembers = 8;
    small.maxColumns = 8;
    small.maxRows = 16;
    small.maxCells = 24;
    small.maxChanges = 8;
    checkOne(bytes, small);
    const Codec::CallResult call = Codec::decodeCall(bytes);
    const QString peeked = Codec::peekFunction(bytes);
    if (call.status.ok() && call.call.function.size() <= 64 && peeked != call.call.function)
        std::abort();
    return 0;
}
