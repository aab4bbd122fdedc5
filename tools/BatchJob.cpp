/*
 * Prints each chosen document of one school to PDF without the main window. A BatchSource answers
 * SQL either through the data service or straight from a database, loadInto turns each answer into
 * a memory table, and BatchSchool keeps those tables under the aliases the window's templates use.
 * runBatchTask first settles tasks already marked failed or skipped, bad school codes and a
 * missing source. It then loads the school and its pupil lists, and for each document loads the
 * template, prepares the report, optionally verifies its codes, exports the PDF and writes it
 * through writeWhole. Every outcome is handed to the done callback as one JSON manifest entry
 * whose status is one of the status constants.
 */
#include "BatchJob.h"

#include "CodeVerify.h"
#include "DocumentCatalogue.h"
#include "ReportFolders.h"
#include "SchoolData.h"
#include "SchoolQueries.h"

#include "AliasSet.h"
#include "Backend.h"
#include "ClientModule.h"
#include "DataSetValues.h"
#include "DataSource.h"
#include "Error.h"
#include "FieldType.h"
#include "HttpClient.h"
#include "MemTable.h"
#include "RemoteResult.h"
#include "Report.h"
#include "ReportEngine.h"
#include "ReportExport.h"
#include "ReportReader.h"
#include "RpcError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kw::reporttool {

namespace {

// No school's list comes near this; a larger answer means a query went wrong.
constexpr qsizetype kMaxRows = 5'000'000;

// Sends queries to the service's SELECT method over HTTP; the constructor gives the module a
// pointer to m_http, which is declared first so that it outlives the module.
class ServiceSource : public BatchSource
{
public:
    ServiceSource(const QString &url, const QByteArray &token, int callTimeoutMs)
    {
        m_http.setServerUrl(QUrl(url));
        m_module.setClient(&m_http);
        m_module.setAdminToken(token);
        m_module.setCallTimeout(callTimeoutMs);
    }
    kw::rpc::RecordSet select(const QString &sql) override
    {
        kw::rpc::Record params;
        params.insert(QStringLiteral("sql"), kw::rpc::Value::text(sql));
        const kw::rpc::Value result = m_module.call(QStringLiteral("SELECT"), params);
        // When checkSelectResult returns false, an empty record set is returned, which loadInto
        // turns into a table with no fields and no rows.
        if (!remote::checkSelectResult(result))
            return {};
        return result.asRecordSet();
    }

private:
    kw::rpc::HttpClient m_http;
    kw::rpc::ClientModule m_module;
};

class DatabaseSource : public BatchSource
{
public:
    explicit DatabaseSource(const QString &url) : m_backend(kw::service::Backend::open(url, 1)) {}
    // The backend caps each query at kMaxRows rows.
    kw::rpc::RecordSet select(const QString &sql) override { return m_backend->select(sql, kMaxRows); }

private:
    std::unique_ptr<kw::service::Backend> m_backend;
};

// Flattens a message for one manifest field: carriage returns become spaces, line feeds become ";
// ", and simplified() then trims and collapses runs of whitespace, so "a\r\nb" becomes "a ; b".
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1String("; "));
    return text.simplified();
}

} // namespace

// The most specific type wins: an RpcError with a detail gives "message (detail)", any other
// kw::Error gives its message, and any other exception gives its what() decoded as UTF-8.
QString reasonOf(const std::exception &e)
{
    // A failed service call's reason (refused, no answer within the time limit …) says what to mend.
    if (const auto *r = dynamic_cast<const kw::rpc::RpcError *>(&e); r && !r->detail().isEmpty())
        return oneLine(r->message() + QStringLiteral(" (") + r->detail() + u')');
    if (const auto *k = dynamic_cast<const kw::Error *>(&e))
        return oneLine(k->message());
    return oneLine(QString::fromUtf8(e.what()));
}

namespace {

// The rows of a query into a table, as the window's remote table loads them: a column named twice
// (the pupil query names BZ twice) gives one field.
void loadInto(const kw::rpc::RecordSet &rs, kw::data::MemTable &table)
{
    // Closing the table and clearing its field definitions lets the same table be reloaded with
    // another query's columns.
    table.close();
    table.fieldDefs().clear();
    std::vector<std::pair<int, QString>> pairs;
    for (int c = 0; c < rs.columnCount(); ++c) {
        const kw::rpc::Column &col = rs.columns().at(c);
        // A name that is already defined is skipped, so only the first column of that name is
        // loaded; pairs records which result column feeds each field.
        if (table.fieldDefs().indexOf(col.name) >= 0)
            continue;
        table.fieldDefs().add(col.name, kw::data::fieldTypeFromCode(col.type), col.size, col.required);
        pairs.emplace_back(c, col.name);
    }
    table.createTable();
    table.open();
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        table.append();
        for (const auto &[column, name] : pairs) {
            const kw::rpc::Value v = rs.value(r, column);
            // Null values are not assigned, leaving that field of the appended row empty.
            if (!v.isNull())
                kw::rpc::assignFieldValue(*table.fieldByName(name), v);
        }
        table.post();
    }
    // Leaves the cursor on the first row for whoever reads the table next.
    table.first();
}

// The window's tables and aliases over plain memory tables, loaded with the window's queries.
struct BatchSchool : SchoolData<kw::data::MemTable>
{
    // Pupils a document prints: the longest of the pupil lists its template uses.
    int students(const QStringList &templateAliases)
    {
        // -1 means that none of the known list aliases occurs in the template, and then
        // kbmMemSQL1's count is used; aliases match regardless of case, and when several occur the
        // largest of their tables' counts wins.
        int n = -1;
        const std::pair<const char *, kw::data::MemTable *> lists[] = {
            {"zkz", &kbmMemSQL1}, {"jlxsds", &kbmMemSQL1}, {"zkz26", &xsxx26}, {"jzstb", &jzstb}};
        for (const auto &[alias, table] : lists)
            if (templateAliases.contains(QString::fromLatin1(alias), Qt::CaseInsensitive))
                n = std::max(n, table->recordCount());
        return n < 0 ? kbmMemSQL1.recordCount() : n;
    }
};

// Writes \a bytes to \a path through a temporary file in the same folder, renamed over \a path only
// once every byte is on disk: a failed or interrupted write never leaves a partial PDF under its name.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    // The temporary file is the target name plus ".part" in the same folder, so the rename stays
    // within one file system.
    const QString part = path + QStringLiteral(".part");
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(part, f.errorString());
        return false;
    }
    // fsync after flush ensures the bytes are on disk before the rename; the error text is taken
    // before close() runs.
    const bool written = f.write(bytes) == bytes.size() && f.flush() && ::fsync(f.handle()) == 0;
    const QString reason = f.errorString();
    f.close();
    if (!written) {
        *error = QStringLiteral("cannot write %1: %2").arg(part, reason);
        QFile::remove(part);
        return false;
    }
    // On POSIX, rename replaces an existing file at path in one step, so a PDF from an earlier run
    // is swapped for the new one.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot rename %1: %2").arg(part, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(part);
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<BatchSource> BatchSource::service(const QString &url, const QByteArray &token, int callTimeoutMs)
{
    return std::make_unique<ServiceSource>(url, token, callTimeoutMs);
}

std::unique_ptr<BatchSource> BatchSource::database(const QString &url)
{
    return std::make_unique<DatabaseSource>(url);
}

bool validSchoolCode(const QString &code)
{
    // Accepts 1 to 32 ASCII letters, digits, '_' and '-'; the static pattern is built once and
    // reused by every call.
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z_-]{1,32}$"));
    return re.match(code).hasMatch();
}

QJsonObject BatchTask::toJson() const
{
    return {{QStringLiteral("school"), school},
            {QStringLiteral("middle"), middle},
            {QStringLiteral("documents"), QJsonArray::fromStringList(documents)},
            {QStringLiteral("failure"), failure},
            {QStringLiteral("skipped"), skipped}};
}

BatchTask BatchTask::fromJson(const QJsonObject &o)
{
    BatchTask t;
    t.school = o.value(QStringLiteral("school")).toString();
    // A missing "middle" key reads as true, the same as the struct's default.
    t.middle = o.value(QStringLiteral("middle")).toBool(true);
    for (const auto &d : o.value(QStringLiteral("documents")).toArray())
        t.documents << d.toString();
    t.failure = o.value(QStringLiteral("failure")).toString();
    t.skipped = o.value(QStringLiteral("skipped")).toString();
    return t;
}

QString batchFileName(const QString &document, const QString &school)
{
    // For example, document "A" and school "123" give "A/123.pdf", which puts each document's PDFs
    // in a folder of their own.
    return document + QLatin1Char('/') + school + QStringLiteral(".pdf");
}

QString fileSha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error while hashing also yields an empty string.
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

void runBatchTask(BatchSource *source, const BatchTask &task, const BatchSettings &settings,
                  const std::function<void(const QJsonObject &)> &done)
{
    // entry captures this by reference, so entries built after the school's record loads carry its
    // name, and earlier ones carry an empty name.
    QString schoolName; // known once the school's record is loaded
    // Each entry starts as failed, with zero counts and verification "not run"; later steps
    // overwrite only the fields they learn.
    const auto entry = [&](const QString &document) {
        return QJsonObject{{QStringLiteral("school"), task.school},
                           {QStringLiteral("name"), schoolName},
                           {QStringLiteral("document"), document},
                           {QStringLiteral("file"), batchFileName(document, task.school)},
                           {QStringLiteral("students"), 0},
                           {QStringLiteral("pages"), 0},
                           {QStringLiteral("sha256"), QString()},
                           {QStringLiteral("verification"), QStringLiteral("not run")},
                           {QStringLiteral("status"), QLatin1String(status::kFailed)},
                           {QStringLiteral("message"), QString()},
                           {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    };
    // Reports one reason for every document of the task, one entry each, with status failed unless
    // another status is given.
    const auto failAll = [&](const QString &why, const char *state = status::kFailed) {
        for (const QString &d : task.documents) {
            QJsonObject e = entry(d);
            e[QStringLiteral("status")] = QLatin1String(state);
            e[QStringLiteral("message")] = why;
            done(e);
        }
    };
    // The checks run in this order, so a task marked failed is reported as failed even when it is
    // also marked skipped or its code is invalid.
    if (!task.failure.isEmpty())
        return failAll(task.failure);
    if (!task.skipped.isEmpty())
        return failAll(task.skipped, status::kSkipped);
    if (!validSchoolCode(task.school))
        return failAll(QStringLiteral("not a valid school code"));
    if (!source)
        return failAll(QStringLiteral("no data source"));

    // The main window's loading: the school's record, then its three pupil lists.
    BatchSchool data;
    const QString project = QString::fromLatin1(kw::queries::kProjectId);
    const kw::queries::SchoolTables tables = kw::queries::tablesFor(task.middle);
    // Each table is filled by one query through loadInto; exceptions from select propagate to the
    // try below.
    const BatchSchool::Open open = [source](kw::data::MemTable &table, const QString &sql) {
        loadInto(source->select(sql), table);
    };
    try {
        // A false return is reported as the school not taking part, and every document is skipped.
        if (!data.openSchool(open, tables, project, task.school))
            return failAll(QLatin1String(kNotTakingPart), status::kSkipped);
        schoolName = data.xxxx.fieldByName(QStringLiteral("school_name"))->asString();
        data.openStudents(open, tables.students, project);
    } catch (const std::exception &e) {
        // A failed load fails every document with the query's reason, and no document is begun.
        return failAll(QStringLiteral("query failed: ") + reasonOf(e));
    }

    for (const QString &document : task.documents) {
        // The stop request is checked only between documents, so a document already begun is
        // finished and reported, while documents never begun get no entry.
        if (settings.stopped && settings.stopped())
            return;
        QJsonObject e = entry(document);
        QElapsedTimer clock;
        clock.start();
        const auto finish = [&](const QString &message) {
            e[QStringLiteral("message")] = message;
            // Elapsed milliseconds are rounded to tenths of a second: 1234 ms gives round(12.34) /
            // 10 = 1.2.
            e[QStringLiteral("seconds")] = std::round(clock.elapsed() / 100.0) / 10.0;
            e[QStringLiteral("time")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
            done(e);
        };
        try {
            const QString templateFile = kw::documents::templateFileOf(document);
            // With templateDir empty, findReport locates the template; otherwise it is taken by
            // file name from that folder.
            const QString templatePath = settings.templateDir.isEmpty()
                ? kw::documents::findReport(templateFile)
                : QDir(settings.templateDir).filePath(templateFile);
            kw::report::Report rep;
            const kw::report::LoadStatus status = kw::report::ReportReader::load(templatePath, &rep);
            if (status.missing) {
                finish(QStringLiteral("template %1 does not exist").arg(templatePath));
                continue;
            }
            if (!status.ok()) {
                finish(QStringLiteral("template %1: %2").arg(templatePath, oneLine(status.text())));
                continue;
            }
            const QString path = QDir(settings.outDir).filePath(batchFileName(document, task.school));
            // The pupil count is taken before preparing, so a document without pupils is reported
            // as empty without rendering.
            const int students = data.students(rep.aliases);
            if (students == 0) {
                // Nothing to hand out: no PDF, and none left from a run when the school had pupils.
                QFile::remove(path);
                e[QStringLiteral("status")] = QLatin1String(status::kEmpty);
                finish(QStringLiteral("no pupils for this document"));
                continue;
            }
            kw::report::PrepareOptions options;
            options.baseDir = QFileInfo(templatePath).absolutePath();
            options.now = settings.now;
            // Each document walks the pupil lists from their first row, as a fresh window would.
            for (kw::data::MemTable *t : {&data.xxxx, &data.kbmMemSQL1, &data.xsxx26, &data.jzstb})
                t->first();
            // Prepares over the window's aliases from the rewound tables; students and pages are
            // recorded even when preparation then fails, so the entry shows how far it got.
            const kw::report::PreparedReport prepared = kw::report::ReportEngine(data.reportAliases).prepare(rep, options);
            e[QStringLiteral("students")] = students;
            e[QStringLiteral("pages")] = int(prepared.pages.size());
            // Either the failure flag or any collected error fails the document, with all the
            // errors joined on one line.
            if (prepared.failed || !prepared.errors.isEmpty()) {
                finish(oneLine(prepared.errorText()));
                continue;
            }
            QString message;
            // Verification findings become the message, and any non-empty message keeps the status
            // from becoming ok, although the PDF is still written.
            if (settings.verify) {
                const CodeVerify::Result checked = CodeVerify::run(prepared);
                QStringList lines;
                for (const auto &f : checked.findings)
                    lines << f.text();
                e[QStringLiteral("verification")] = checked.ok() ? QStringLiteral("passed") : QStringLiteral("failed");
                message = lines.join(QStringLiteral("; "));
            }
            QString error;
            const QByteArray pdf = kw::report::ReportExport::pdf(prepared, &error);
            // An empty byte array is the export's sign of failure, with the reason in error.
            if (pdf.isEmpty()) {
                finish(error);
                continue;
            }
            if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
                finish(QStringLiteral("cannot create the folder of %1").arg(path));
                continue;
            }
            if (!writeWhole(path, pdf, &error)) {
                finish(error);
                continue;
            }
            // The hash is computed from the bytes in memory that were just written, not by reading
            // the file back.
            e[QStringLiteral("sha256")] =
                QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toHex());
            if (message.isEmpty())
                e[QStringLiteral("status")] = QLatin1String(status::kOk);
            finish(message);
        } catch (const std::exception &ex) {
            // Any exception from loading, preparing or exporting ends only this document; the loop
            // goes on to the next.
            finish(reasonOf(ex));
        }
    }
}

} // namespace kw::reporttool
