#include "CupsJob.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <cups/cups.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw::report {

namespace {

// Between two looks at a job's state.
constexpr int kPollMs = 250;
// How long a scheduler may take to answer a connection.
constexpr int kConnectMs = 5000;
// Document data is written in pieces of this size.
constexpr qsizetype kChunk = 64 * 1024;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString cupsMessage()
{
    return QString::fromUtf8(cupsLastErrorString());
}

// "…" with the queue's own words after it, or a full stop when it has none.
QString withMessage(const QString &text, const QString &message)
{
    return message.isEmpty() ? text + QStringLiteral("。") : text + QStringLiteral("：") + message;
}

// Why a connection to the scheduler failed, in the user's words, with the system's after it.
QString connectReason(int error)
{
    // A scheduler on a local socket that is not there is not running; the error number a failed
    // connection leaves behind says less than that.
    const QString server = QString::fromUtf8(cupsServer());
    if (server.startsWith(QLatin1Char('/')) && !QFileInfo::exists(server))
        return QStringLiteral("打印服务没有运行（没有 %1）").arg(server);
    // The common causes in the user's words; the system's own text only for the rare rest.
    switch (error) {
    case ENOENT:
    case ECONNREFUSED: return QStringLiteral("打印服务没有运行（%1 拒绝连接）").arg(server);
    case ETIMEDOUT: return QStringLiteral("打印服务没有应答（%1 在 %2 秒内没有回应）").arg(server).arg(kConnectMs / 1000);
    case EHOSTUNREACH:
    case ENETUNREACH: return QStringLiteral("找不到打印服务所在的机器 %1").arg(server);
    case EACCES:
    case EPERM: return QStringLiteral("没有连接打印服务 %1 的权限").arg(server);
    case 0: return cupsMessage();
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The error a plain connection to the scheduler's host and port meets. httpConnect2 leaves errno to
// whatever its clean-up did last (a closed descriptor's EBADF), so the cause is asked for again.
int connectError(const char *host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, QByteArray::number(port).constData(), &hints, &found) != 0 || !found)
        return EHOSTUNREACH;
    int result = ECONNREFUSED;
    for (addrinfo *a = found; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int err = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                err = poll(&p, 1, kConnectMs) == 1 ? 0 : ETIMEDOUT;
                socklen_t len = sizeof err;
                if (err == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
        ::close(fd);
        result = err;
        if (err == 0)
            break;
    }
    freeaddrinfo(found);
    return result;
}

QString unreachable(const QString &reason)
{
    return QStringLiteral("无法连接打印服务（%1）：%2。无法打印，也没有另存为文件。")
        .arg(QString::fromUtf8(cupsServer()), reason);
}

struct HttpClose
{
    void operator()(http_t *http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete
{
    void operator()(ipp_t *ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

Http connectScheduler(QString *error)
{
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr);
    if (!http) {
        const char *server = cupsServer();
        setError(error, unreachable(connectReason(server[0] == '/' ? ENOENT : connectError(server, ippPort()))));
    }
    return Http(http);
}

// The queue's name and instance of "name/instance".
QByteArray queueName(const QString &queue)
{
    return queue.section(QLatin1Char('/'), 0, 0).toUtf8();
}

QByteArray printerUri(const QByteArray &name)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    return uri;
}

QString text(ipp_t *response, const char *name)
{
    ipp_attribute_t *a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    return a ? QString::fromUtf8(ippGetString(a, 0, nullptr)) : QString();
}

QStringList keywords(ipp_t *response, const char *name)
{
    QStringList out;
    if (ipp_attribute_t *a = ippFindAttribute(response, name, IPP_TAG_ZERO))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (const char *k = ippGetString(a, i, nullptr); k && qstrcmp(k, "none") != 0)
                out << QString::fromUtf8(k);
    return out;
}

// The words a queue's state message is made of: its message, else its reasons.
QString stateWords(const QString &message, const QStringList &reasons)
{
    return !message.isEmpty() ? message : reasons.join(QStringLiteral(", "));
}

struct QueueState
{
    bool found = false;
    ipp_pstate_t state = IPP_PSTATE_IDLE;
    bool accepting = true;
    QString message; // printer-state-message, else its reasons
};

QueueState queueState(http_t *http, const QByteArray &name)
{
    QueueState out;
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).constData());
    static const char *const wanted[] = {"printer-state", "printer-state-reasons", "printer-state-message",
                                         "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)), nullptr,
                  wanted);
    const Ipp response(cupsDoRequest(http, request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return out;
    out.found = true;
    if (ipp_attribute_t *a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        out.state = ipp_pstate_t(ippGetInteger(a, 0));
    if (ipp_attribute_t *a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        out.accepting = ippGetBoolean(a, 0);
    out.message = stateWords(text(response.get(), "printer-state-message"), keywords(response.get(), "printer-state-reasons"));
    return out;
}

struct JobState
{
    bool answered = false;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    QString message; // the printer's message for the job, else the job's reasons
};

JobState jobState(http_t *http, const QByteArray &name, int id)
{
    JobState out;
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).constData());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char *const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)), nullptr,
                  wanted);
    const Ipp response(cupsDoRequest(http, request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return out;
    out.answered = true;
    if (ipp_attribute_t *a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
        out.state = ipp_jstate_t(ippGetInteger(a, 0));
    QStringList reasons = keywords(response.get(), "job-state-reasons");
    reasons.removeAll(QStringLiteral("job-completed-successfully"));
    out.message = stateWords(text(response.get(), "job-printer-state-message"), reasons);
    return out;
}

QString jobStateName(ipp_jstate_t state)
{
    switch (state) {
    case IPP_JSTATE_PENDING: return QStringLiteral("排队中");
    case IPP_JSTATE_HELD: return QStringLiteral("已挂起");
    case IPP_JSTATE_PROCESSING: return QStringLiteral("正在打印");
    case IPP_JSTATE_STOPPED: return QStringLiteral("已停止");
    case IPP_JSTATE_CANCELED: return QStringLiteral("已取消");
    case IPP_JSTATE_ABORTED: return QStringLiteral("已中止");
    case IPP_JSTATE_COMPLETED: return QStringLiteral("已打印");
    }
    return QString::number(int(state));
}

// Why \a queue would not take a job now, or an empty text when it would. A queue that refuses
// jobs or is stopped would keep the job without a word.
QString refusal(const QString &queue, const QueueState &s)
{
    if (!s.accepting)
        return withMessage(QStringLiteral("打印机“%1”不接受打印任务，无法打印").arg(queue), s.message);
    if (s.state == IPP_PSTATE_STOPPED)
        return withMessage(QStringLiteral("打印机“%1”已停止，无法打印").arg(queue), s.message);
    return {};
}

// Lets the window repaint (its status bar) while the job is waited for.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

const char *sides(Duplex d)
{
    switch (d) {
    case Duplex::None: return "one-sided";
    case Duplex::LongSide: return "two-sided-long-edge";
    case Duplex::ShortSide: return "two-sided-short-edge";
    }
    return "one-sided";
}

} // namespace

bool CupsJob::schedulerAnswers(QString *error)
{
    return bool(connectScheduler(error));
}

int CupsJob::submit(const Request &request, QString *error)
{
    const Http http = connectScheduler(error);
    if (!http)
        return 0;
    const QByteArray name = queueName(request.queue);
    const QByteArray instance = request.queue.section(QLatin1Char('/'), 1).toUtf8();
    cups_dest_t *dest = cupsGetNamedDest(http.get(), name.constData(), instance.isEmpty() ? nullptr : instance.constData());
    if (!dest) {
        if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
            setError(error, unreachable(cupsMessage()));
        else
            setError(error, withMessage(QStringLiteral("找不到打印机“%1”，无法打印").arg(request.queue), cupsMessage()));
        return 0;
    }
    const QueueState state = queueState(http.get(), name);
    if (const QString refused = refusal(request.queue, state); !refused.isEmpty()) {
        cupsFreeDests(1, dest);
        setError(error, refused);
        return 0;
    }

    // The queue's own options (its instance's, as lp takes them), then what this print asks for.
    cups_option_t *options = nullptr;
    int count = 0;
    for (int i = 0; i < dest->num_options; ++i)
        count = cupsAddOption(dest->options[i].name, dest->options[i].value, count, &options);
    cupsFreeDests(1, dest);
    // A queue that needs PostScript (a PostScript printer, the PDF printer that makes its PDF from
    // PostScript) converts the document with the filters' default converter, whose fonts keep no
    // word of what their glyphs say. The cairo converter names each glyph by its character, so a
    // PDF made on the far side still carries the text printed. A queue's own choice stands.
    if (!cupsGetOption("pdftops-renderer", count, options))
        count = cupsAddOption("pdftops-renderer", "pdftocairo", count, &options);
    count = cupsAddOption("copies", QByteArray::number(std::max(1, request.copies)).constData(), count, &options);
    count = cupsAddOption("multiple-document-handling",
                          request.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies",
                          count, &options);
    count = cupsAddOption("sides", sides(request.duplex), count, &options);
    if (!request.media.isEmpty())
        count = cupsAddOption("media", request.media.toUtf8().constData(), count, &options);
    if (!request.pageRanges.isEmpty())
        count = cupsAddOption("page-ranges", request.pageRanges.toUtf8().constData(), count, &options);

    const QByteArray title = request.title.isEmpty() ? QByteArray("kwprint") : request.title.toUtf8();
    const int id = cupsCreateJob(http.get(), name.constData(), title.constData(), count, options);
    cupsFreeOptions(count, options);
    const auto refused = [&](const QString &why) {
        const QueueState now = queueState(http.get(), name);
        setError(error, withMessage(QStringLiteral("打印机“%1”没有接受打印任务（%2）").arg(request.queue, why), now.message));
    };
    if (id == 0) {
        refused(cupsMessage());
        return 0;
    }
    bool sent = cupsStartDocument(http.get(), name.constData(), id, title.constData(), CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    for (qsizetype at = 0; sent && at < request.pdf.size(); at += kChunk)
        sent = cupsWriteRequestData(http.get(), request.pdf.constData() + at,
                                    size_t(std::min(kChunk, request.pdf.size() - at))) == HTTP_STATUS_CONTINUE;
    const ipp_status_t finished = cupsFinishDocument(http.get(), name.constData());
    if (!sent || finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
        const QString why = cupsMessage();
        cupsCancelJob2(http.get(), name.constData(), id, 0);
        refused(why);
        return 0;
    }
    return id;
}

CupsJob::End CupsJob::follow(const QString &queue, int id, int waitMs, const Status &status, QString *error)
{
    const Http http = connectScheduler(error);
    if (!http)
        return End::Failed;
    const QByteArray name = queueName(queue);
    const QDeadlineTimer deadline(waitMs);
    const auto tell = [&](const QString &s) {
        if (status)
            status(s);
    };
    for (;;) {
        const JobState job = jobState(http.get(), name, id);
        if (!job.answered) {
            setError(error, unreachable(cupsMessage()));
            return End::Failed;
        }
        switch (job.state) {
        case IPP_JSTATE_COMPLETED:
            tell(QStringLiteral("已打印"));
            return End::Completed;
        case IPP_JSTATE_STOPPED:
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
        case IPP_JSTATE_HELD: {
            QString message = job.message;
            if (const QueueState q = queueState(http.get(), name); !q.message.isEmpty())
                message = message.isEmpty() ? q.message : message + QStringLiteral("；") + q.message;
            setError(error, withMessage(QStringLiteral("打印机“%1”上的打印任务 %2 %3，没有打印")
                                            .arg(queue).arg(id).arg(jobStateName(job.state)),
                                        message));
            return End::Failed;
        }
        case IPP_JSTATE_PENDING:
        case IPP_JSTATE_PROCESSING:
            break;
        }
        // A queue stopped while the job waits keeps it without printing, maybe for good.
        const QueueState q = queueState(http.get(), name);
        if (q.found && q.state == IPP_PSTATE_STOPPED) {
            setError(error, withMessage(QStringLiteral("打印机“%1”已停止，打印任务 %2 %3，没有打印")
                                            .arg(queue).arg(id).arg(jobStateName(job.state)),
                                        stateWords(q.message, {})));
            return End::Failed;
        }
        if (deadline.hasExpired()) {
            setError(error, withMessage(QStringLiteral("打印任务 %1 已交给打印机“%2”，等待 %3 秒后仍%4")
                                            .arg(id).arg(queue).arg(waitMs / 1000).arg(jobStateName(job.state)),
                                        q.message));
            return End::StillQueued;
        }
        tell(QStringLiteral("正在等待打印机“%1”：打印任务 %2 %3…").arg(queue).arg(id).arg(jobStateName(job.state)));
        pause(kPollMs);
    }
}

} // namespace kw::report
