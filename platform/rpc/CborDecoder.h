#pragma once

#include "Column.h"
#include "DecodeLimits.h"
#include "DecodeStatus.h"
#include "Value.h"

#include <QByteArrayView>
#include <QCborStreamReader>

namespace kw::rpc {

class RecordSet;

/// Reads one value of the protocol from untrusted bytes. Private to Codec.
class CborDecoder
{
public:
    /// Decodes \a data (which must outlive the decoder) under \a limits.
    CborDecoder(QByteArrayView data, const DecodeLimits &limits);

    /// Reads the one top-level value into \a out; the status says whether it worked.
    DecodeStatus decodeValue(Value &out);

private:
    bool readValue(Value &out, int depth, bool scalarOnly);
    bool readTagged(Value &out, int depth, bool scalarOnly);
    bool readRecord(Value &out, int depth);
    bool readRecordSet(Value &out, int depth);
    bool readDelta(Value &out, int depth);
    bool readColumns(QList<Column> &columns);
    bool readCell(RecordSet &rs, qsizetype row, int column, int depth);
    bool readRowsDirect(RecordSet &rs);
    bool readText(QString &out);
    bool readBytes(QByteArray &out);
    bool readInteger(qint64 &out);
    bool readUnsigned(qint64 max, qint64 &out, const char *what);
    bool readNumberAsDouble(double &out);
    bool enterArray(qsizetype limit, const char *what, qsizetype *declared);
    bool enterTuple(qsizetype size, const char *what);
    bool leave();
    bool takeCells(qint64 cells, const char *what);
    qint64 skimChangeCells(int columnCount) const;
    bool fail(DecodeError error, const QString &message);
    bool checkReader();

    QByteArray m_data;
    QCborStreamReader m_reader;
    DecodeLimits m_limits;
    DecodeStatus m_status;
    qint64 m_cellsLeft; // cells that record sets and change records of this value may still hold
    bool m_finished = false; // the value was read to the end of the input without the reader
};

} // namespace kw::rpc
