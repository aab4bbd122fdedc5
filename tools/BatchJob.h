#pragma once

#include "Record.h"
#include "RecordSet.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kw::reporttool {

/// Where a district run reads its schools and pupils: the data service (with the administrator's
/// token, since the run reads every school) or the database itself.
class BatchSource
{
public:
    virtual ~BatchSource() = default;
    /// The rows of one query; throws kw::Error with a text for the user.
    virtual kw::rpc::RecordSet select(const QString &sql) = 0;

    /// The data service at \a url, calling with the administrator's \a token; a call that takes
    /// longer than \a callTimeoutMs milliseconds fails (0: no limit).
    static std::unique_ptr<BatchSource> service(const QString &url, const QByteArray &token, int callTimeoutMs);
    /// The database at \a url ("sqlite:FILE", "postgresql://…"); throws when it cannot be opened.
    static std::unique_ptr<BatchSource> database(const QString &url);
};

/// A school code as it may be used in a query and as a file name: letters, digits, '-' and '_'.
bool validSchoolCode(const QString &code);

/// What every document of a run shares.
struct BatchSettings
{
    QString outDir;
    QString templateDir;  ///< empty: each template where kw::documents::findReport finds it
    bool verify = false;
    QDateTime now;   ///< what [Date] and [Time] print; invalid: the time of rendering
    std::function<bool()> stopped; ///< when set and true, no further document is begun
};

/// One school and the documents still to make for it.
struct BatchTask
{
    QString school;
    bool middle = true;       ///< the middle-school tables, else the primary-school ones
    QStringList documents;
    QString failure;          ///< set when the school cannot be printed at all (no list of schools, a worker died …)
    QString skipped;          ///< set when the school is not printed on purpose (not taking part)

    QJsonObject toJson() const;
    static BatchTask fromJson(const QJsonObject &o);
};

/// Path of \a document's PDF for \a school, relative to the output folder.
QString batchFileName(const QString &document, const QString &school);

/// Why a school is skipped: the manifest's message for it.
inline constexpr char kNotTakingPart[] = "not taking part in the project";

/// The text of an error for the manifest and the terminal, on one line, with its reason when it has one.
QString reasonOf(const std::exception &e);

/// What became of one document of one school, as the manifest's "status" says it.
namespace status {
inline constexpr char kOk[] = "ok";           ///< the PDF is made
inline constexpr char kEmpty[] = "empty";     ///< the school has no pupils for the document: no PDF
inline constexpr char kSkipped[] = "skipped"; ///< the school does not take part: nothing to make
inline constexpr char kFailed[] = "failed";   ///< the document should have been made and was not
} // namespace status

/// Loads the school and its three pupil lists with the main window's queries, prepares each document
/// over the window's aliases, verifies its codes when asked, and writes its PDF under a temporary
/// name that is renamed only when complete. A document without pupils is "empty" and gets no PDF; a
/// school not taking part is "skipped". Hands one manifest entry per document to \a done (the
/// entry says why a document failed), except for documents not begun because the run was stopped;
/// never throws.
void runBatchTask(BatchSource *source, const BatchTask &task, const BatchSettings &settings,
                  const std::function<void(const QJsonObject &entry)> &done);

/// SHA-256 of the file at \a path in lowercase hex; empty when it cannot be read.
QString fileSha256(const QString &path);

} // namespace kw::reporttool
