#pragma once

#include "PrintSettings.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace kw::report {

/// A print job handed to a CUPS queue as our own PDF, and followed until the printer has it.
///
/// libcups is asked directly: the scheduler is checked before anything is printed (a scheduler that
/// does not answer is an error, never a file written instead), the job carries copies, collation,
/// sides and page ranges as job attributes over the queue's own options, and once submitted its
/// IPP state is read until it is completed, stopped, aborted or canceled, or the wait runs out.
/// Every error names the queue and carries the queue's own state message.
class CupsJob
{
public:
    /// What the job asks of the queue.
    struct Request
    {
        QString queue;       ///< "name" or "name/instance"
        QString title;       ///< the job's name
        QByteArray pdf;      ///< the document
        int copies = 1;
        bool collate = true;
        Duplex duplex = Duplex::None;
        QString pageRanges;  ///< "1-3,5" of the document's pages; empty for all
        QString media;       ///< the paper, "A4" or "Custom.148x105mm"; empty for the queue's own
    };
    /// How a followed job ended.
    enum class End { Completed, Failed, StillQueued };
    /// Receives what the wait is at, for a status bar.
    using Status = std::function<void(const QString &)>;

    /// True when the scheduler answers; else false with \a error "无法连接打印服务…" and the reason.
    static bool schedulerAnswers(QString *error);
    /// Hands \a request to its queue. The job's id, or 0 with \a error filled (a queue that is not
    /// there, that refuses jobs or is stopped, or a scheduler that does not answer).
    static int submit(const Request &request, QString *error);
    /// Follows job \a id of \a queue until it ends or \a waitMs have passed, telling \a status what
    /// it is at. Failed fills \a error with the queue, the job's state and the queue's message;
    /// StillQueued fills it with where the job stands.
    static End follow(const QString &queue, int id, int waitMs, const Status &status, QString *error);
};

} // namespace kw::report
