// bench_service: the exam-eve load on kwservice over loopback. 100 clients (threads of this process, each
// on its own kept-alive connection) each sign in and load their school and its student list 20 times,
// first alone, then again while strangers attack: 500 slow connections sending a header line every 5 s,
// 8 callers sending calls of 16,384 record members, and 8 sending chunked bodies over the size limit.
// Reports the calls per second of both runs and how much the slowest calls (p99) slow down under the
// attack. The strangers have no account, as an outsider would not; with "--signed-in" they send their
// wide calls and bodies under a school's session instead, which only the decoder's own limits bound.
// A benchmark measures; it always exits 0.
#include "BenchReport.h"
#include "Codec.h"
#include "RawHttp.h"
#include "RecordSet.h"
#include "SchoolQueries.h"
#include "ServiceProcess.h"
#include "Zstd.h"

#include <QCoreApplication>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace kw::rpc;
using kw::bench::Clock;
using kw::test::RawConnection;

namespace {

constexpr int kClients = 100;
constexpr int kRounds = 20;
constexpr int kSlowConnections = 500;
constexpr auto kSlowLinePause = std::chrono::milliseconds(5000);
constexpr int kWideCallers = 8;
constexpr int kWideMembers = 16'384;
constexpr int kChunkedCallers = 8;
constexpr int kMaxBody = 1024 * 1024;
constexpr double kTarget = 2.0;
constexpr int kAnswerWaitMs = 120'000;

const QString kSchool = QStringLiteral("65010201");

QByteArray call(const QString &sql)
{
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(sql));
    return Codec::encodeCall({QStringLiteral("SELECT"), params});
}

// The value an answer carries, decompressed and decoded.
Value answerValue(const QByteArray &answer)
{
    QByteArray body = RawConnection::body(answer);
    if (RawConnection::header(answer, "Content-Encoding") == "zstd")
        body = Zstd::decompress(body, 256 * 1024 * 1024).data;
    return Codec::decode(body).value;
}

struct Run
{
    double seconds = 0;
    std::vector<double> latenciesMs;
};

// One school's administrator: sign in, the school's record, its day-25 students; kRounds times.
void client(int port, std::mutex &mutex, Run &run)
{
    const auto tables = kw::queries::tablesFor(true);
    const QByteArray login = call(kw::test::loginStatement(QStringLiteral("demo"), "demo123"));
    const QByteArray school = call(kw::queries::schoolQuery(tables.schools, QLatin1StringView(kw::queries::kProjectId), kSchool));
    const QByteArray students = call(kw::queries::studentQuery(kw::queries::StudentList::Day25ByTicket, tables.students, kSchool,
                                                               QLatin1StringView(kw::queries::kProjectId)));
    std::vector<double> mine;
    RawConnection c;
    kw::bench::require(c.open(port), QStringLiteral("a client could not connect"));
    QByteArray token;
    const auto timed = [&](const QByteArray &body, qsizetype rows) {
        const QByteArray session = token.isEmpty() ? QByteArray() : "X-Kw-Session: " + token + "\r\n";
        const Clock::time_point start = Clock::now();
        QByteArray answer;
        if (!c.send(RawConnection::post(body, "Accept-Encoding: zstd\r\n" + session)) || (answer = c.readAnswer(kAnswerWaitMs)).isEmpty()) {
            // The service closed a kept-alive connection between calls: a client connects again.
            kw::bench::require(c.open(port) && c.send(RawConnection::post(body, "Accept-Encoding: zstd\r\n" + session)),
                               QStringLiteral("a client could not reconnect"));
            answer = c.readAnswer(kAnswerWaitMs);
        }
        mine.push_back(kw::bench::msSince(start));
        const Value v = answerValue(answer);
        kw::bench::require(RawConnection::status(answer) == 200 && v.kind() == Value::Kind::RecordSet && v.asRecordSet().rowCount() == rows,
                           QStringLiteral("unexpected answer: %1").arg(v.kind() == Value::Kind::Exception ? v.asText() : QString::fromLatin1(answer.left(200))));
        if (const QByteArray next = RawConnection::header(answer, "X-Kw-Session"); !next.isEmpty())
            token = next;
    };
    for (int round = 0; round < kRounds; ++round) {
        token.clear();
        timed(login, 1);
        timed(school, 1);
        timed(students, 300);
    }
    std::lock_guard lock(mutex);
    run.latenciesMs.insert(run.latenciesMs.end(), mine.begin(), mine.end());
}

Run measure(int port)
{
    Run run;
    std::mutex mutex;
    std::vector<std::thread> clients;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] { client(port, mutex, run); });
    for (std::thread &t : clients)
        t.join();
    run.seconds = kw::bench::msSince(start) / 1000;
    std::sort(run.latenciesMs.begin(), run.latenciesMs.end());
    return run;
}

double p99(const Run &run)
{
    return run.latenciesMs[std::min(run.latenciesMs.size() - 1, size_t(double(run.latenciesMs.size()) * 0.99))];
}

// The strangers, each on threads of its own until told to stop.
class Attack
{
public:
    /// Attacks the service on \a port; with a \a token the wide calls and bodies come in its session.
    Attack(int port, const QByteArray &token)
        : m_port(port), m_session(token.isEmpty() ? QByteArray() : "X-Kw-Session: " + token + "\r\n"),
          m_wideBody(wideCall())
    {
    }
    ~Attack() { stop(); }

    void start()
    {
        m_threads.emplace_back([this] { slowClients(); });
        for (int i = 0; i < kWideCallers; ++i)
            m_threads.emplace_back([this] { wideCalls(); });
        for (int i = 0; i < kChunkedCallers; ++i)
            m_threads.emplace_back([this] { chunkedBodies(); });
    }
    void stop()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }
    int slowOpened() const { return m_slowOpened; }
    int slowCuts() const { return m_slowCuts; }
    int wideCallsAnswered() const { return m_wideAnswered; }
    int chunkedRefused() const { return m_chunkedRefused; }

private:
    // A header line every 5 s on each connection; one the service cuts is opened again.
    void slowClients()
    {
        std::vector<std::unique_ptr<RawConnection>> slow;
        const QByteArray head = "POST /dbservice HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < kSlowConnections; ++i) {
            slow.push_back(std::make_unique<RawConnection>());
            if (slow.back()->open(m_port) && slow.back()->send(head))
                ++m_slowOpened;
        }
        int line = 0;
        while (!m_stop) {
            for (int waited = 0; waited < 50 && !m_stop; ++waited)
                std::this_thread::sleep_for(kSlowLinePause / 50);
            ++line;
            for (auto &c : slow) {
                if (!c->send("X-Slow-" + QByteArray::number(line) + ": v\r\n")) {
                    ++m_slowCuts;
                    if (c->open(m_port))
                        c->send(head);
                }
            }
        }
    }

    // A call whose parameters are 16,384 members, compressed: made once, before any thread runs, so
    // the clients measured never share the machine with its making.
    static QByteArray wideCall()
    {
        Record params;
        for (int i = 0; i < kWideMembers; ++i)
            params.insert(QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0')), Value::integer(i));
        return Zstd::compress(Codec::encodeCall({QStringLiteral("SELECT"), params}), 19);
    }

    void wideCalls()
    {
        const QByteArray request = RawConnection::post(m_wideBody, "Content-Encoding: zstd\r\n" + m_session);
        RawConnection c;
        while (!m_stop) {
            if ((c.isOpen() || c.open(m_port)) && c.send(request) && RawConnection::status(c.readAnswer(kAnswerWaitMs)) != 0)
                ++m_wideAnswered;
            else
                c.close();
        }
    }

    void chunkedBodies()
    {
        const QByteArray head = "POST /dbservice HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n" + m_session + "\r\n";
        const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
        while (!m_stop) {
            RawConnection c;
            if (!c.open(m_port) || !c.send(head))
                continue;
            while (!m_stop && !c.readable(0) && c.send(chunk)) {
            }
            if (RawConnection::status(c.readAnswer(5000)) == 413)
                ++m_chunkedRefused;
        }
    }

    const int m_port;
    const QByteArray m_session;
    const QByteArray m_wideBody;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_slowOpened{0}, m_slowCuts{0}, m_wideAnswered{0}, m_chunkedRefused{0};
    std::vector<std::thread> m_threads;
};

QString report(const char *name, const Run &run)
{
    return QStringLiteral("%1: %2 calls in %3 s, %4 calls/s; median %5, p99 %6")
        .arg(QLatin1StringView(name))
        .arg(run.latenciesMs.size())
        .arg(run.seconds, 0, 'f', 2)
        .arg(double(run.latenciesMs.size()) / run.seconds, 0, 'f', 0)
        .arg(kw::bench::ms(kw::bench::median(run.latenciesMs)), kw::bench::ms(p99(run)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The clients and the attackers all come from the loopback address: the per-address limit would
    // only measure itself.
    kw::test::ServiceProcess service({QStringLiteral("--max-body"), QString::number(kMaxBody),
                                      QStringLiteral("--max-connections-per-address"), QStringLiteral("4000")});
    QString error;
    if (!service.start(kw::test::ServiceProcess::Backend::Sqlite, &error)) {
        kw::bench::say(QStringLiteral("kwservice did not start; no measurement: %1").arg(error));
        return 0;
    }
    const int port = service.baseUrl().port();

    RawConnection signIn;
    kw::bench::require(signIn.open(port) && signIn.send(RawConnection::post(call(kw::test::loginStatement(QStringLiteral("demo"), "demo123")))),
                       QStringLiteral("the first login could not be sent"));
    const QByteArray token = RawConnection::header(signIn.readAnswer(kAnswerWaitMs), "X-Kw-Session");
    kw::bench::require(token.startsWith("k1."), QStringLiteral("the first login got no token"));

    const bool signedIn = QCoreApplication::arguments().contains(QStringLiteral("--signed-in"));
    Attack attack(port, signedIn ? token : QByteArray());
    measure(port); // warm-up: the database's pages and the service's pools
    const Run alone = measure(port);
    kw::bench::say(report("alone", alone));

    attack.start();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the attack in full flight first
    const Run attacked = measure(port);
    attack.stop();
    kw::bench::say(report(signedIn ? "under attack (signed in)" : "under attack (no account)", attacked));
    kw::bench::say(QStringLiteral("attack: %1 slow connections cut and reopened, %2 wide calls answered, %3 oversized bodies refused with 413")
                       .arg(attack.slowCuts()).arg(attack.wideCallsAnswered()).arg(attack.chunkedRefused()));
    // What the service refused meanwhile, by reason (the address is the loopback one throughout).
    QMap<QString, int> refusals;
    for (const QByteArray &line : service.log().split('\n'))
        if (line.startsWith("refused "))
            ++refusals[QString::fromUtf8(line.mid(line.indexOf(": ") + 2))];
    for (auto it = refusals.cbegin(); it != refusals.cend(); ++it)
        kw::bench::say(QStringLiteral("  refused %1 times: %2").arg(it.value()).arg(it.key()));
    // A ratio measured while the attack did not run would say nothing.
    kw::bench::require(attack.slowOpened() == kSlowConnections && attack.wideCallsAnswered() > 0 && attack.chunkedRefused() > 0,
                       QStringLiteral("the attack did not run in full: %1 of %2 slow connections opened").arg(attack.slowOpened()).arg(kSlowConnections));
    kw::bench::sayRatio(QStringLiteral("slow_clients_p99"), p99(attacked) / p99(alone), kTarget);
    service.stop();
    return 0;
}
