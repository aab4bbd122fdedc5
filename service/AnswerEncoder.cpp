#include "AnswerEncoder.h"

#include "Codec.h"
#include "RecordSet.h"
#include "Zstd.h"

#include <QScopeGuard>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

using kw::rpc::Codec;
using kw::rpc::RecordSet;
using kw::rpc::Value;
using kw::rpc::Zstd;

namespace kw::service {

AnswerEncoder::AnswerEncoder(const ServiceSettings &settings, bool acceptZstd)
    : m_settings(settings), m_acceptZstd(acceptZstd)
{
}

AnswerEncoder::Encoded AnswerEncoder::encode(const Value &value) const
{
    Encoded e;
    e.kind = value.kind();
    if (value.kind() == Value::Kind::RecordSet)
        e.rows = value.asRecordSet().rowCount();
    e.body = Codec::encode(value);
    if (m_acceptZstd && e.body.size() >= m_settings.compressFrom) {
        e.body = Zstd::compress(e.body, m_settings.compressionLevel);
        e.compressed = true;
    }
    return e;
}

AnswerEncoder::Encoded AnswerEncoder::encodeSelect(Backend &backend, const QString &sql, const QList<Value> &params) const
{
    // The database thread (this one) queues blocks of rows; the encoder thread turns each into CBOR
    // and, when the caller reads zstd, into a zstd frame of its own. The header (columns, row count)
    // is known only at the end and goes in front as a frame of its own: zstd frames concatenate.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<RecordSet> queue;
    bool finished = false, abandoned = false;
    QByteArray rows;
    QByteArray smallRows; // the raw rows while they are too few to be worth compressing
    qsizetype rawRows = 0;
    std::exception_ptr encoderFailure;
    const bool compress = m_acceptZstd;
    const int level = m_settings.compressionLevel;

    std::thread encoder([&] {
        try {
            for (;;) {
                RecordSet block;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [&] { return abandoned || finished || !queue.empty(); });
                    if (abandoned || (finished && queue.empty()))
                        return;
                    block = std::move(queue.front());
                    queue.pop_front();
                }
                QByteArray raw;
                Codec::appendRecordSetRows(raw, block);
                rawRows += raw.size();
                if (compress && rawRows < m_settings.compressFrom)
                    smallRows += raw;
                else
                    smallRows.clear();
                rows += compress ? Zstd::compress(raw, level) : raw;
            }
        } catch (...) {
            encoderFailure = std::current_exception();
        }
    });
    const auto stopEncoder = [&](bool abandon) {
        {
            std::lock_guard lock(mutex);
            (abandon ? abandoned : finished) = true;
        }
        ready.notify_all();
        encoder.join();
    };

    QList<kw::rpc::Column> columns;
    qsizetype total = 0;
    // A query that fails part-way abandons the rows queued so far; the encoder thread is always joined.
    auto abandon = qScopeGuard([&] { stopEncoder(true); });
    columns = backend.selectBlocks(sql, params, m_settings.maxRows, kBlockRows, [&](RecordSet &&block) {
        total += block.rowCount();
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(block));
        }
        ready.notify_one();
    });
    abandon.dismiss();
    stopEncoder(false);
    if (encoderFailure)
        std::rethrow_exception(encoderFailure);

    Encoded e;
    e.kind = Value::Kind::RecordSet;
    e.rows = total;
    const QByteArray header = Codec::encodeRecordSetHeader(columns, total);
    if (compress && header.size() + rawRows >= m_settings.compressFrom) {
        e.body = Zstd::compress(header, level) + rows;
        e.compressed = true;
    } else {
        e.body = header + (compress ? smallRows : rows);
    }
    return e;
}

} // namespace kw::service
