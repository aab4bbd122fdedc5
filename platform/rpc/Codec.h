#pragma once

#include "Call.h"
#include "Column.h"
#include "DecodeLimits.h"
#include "DecodeStatus.h"
#include "Value.h"

#include <QByteArray>
#include <QByteArrayView>

namespace kw::rpc {

class RecordSet;

/// The wire form of values and calls (CBOR; docs/protocol.md has the table). Decoding never throws and
/// never trusts the input: it returns a status and leaves the value null on any fault.
class Codec
{
public:
    /// A decoded value, or the status that says why there is none.
    struct ValueResult { Value value; DecodeStatus status; };
    /// A decoded call, or the status that says why there is none.
    struct CallResult { Call call; DecodeStatus status; };

    /// Encodes \a value.
    static QByteArray encode(const Value &value);
    /// Decodes exactly one value from \a data.
    static ValueResult decode(QByteArrayView data, const DecodeLimits &limits = {});
    /// Encodes \a call as the body of a request.
    static QByteArray encodeCall(const Call &call);
    /// Decodes the body of a request.
    static CallResult decodeCall(QByteArrayView data, const DecodeLimits &limits = {});
    /// The function a request body names, read without decoding its parameters (they are stepped
    /// over, nothing is built for them); empty when the body is no call or the name is longer than
    /// \a maxChars characters. decodeCall() still judges the whole body.
    static QString peekFunction(QByteArrayView data, qsizetype maxChars = 64);

    /// The start of an encoded record set with \a columns and \a rows rows; the rows follow it, written
    /// by appendRecordSetRows(), so a large answer can be encoded block by block as it is read.
    static QByteArray encodeRecordSetHeader(const QList<Column> &columns, qsizetype rows);
    /// Appends the encoded rows of \a rows (only its rows, not its columns) to \a out.
    static void appendRecordSetRows(QByteArray &out, const RecordSet &rows);
};

} // namespace kw::rpc
