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

    /// The data service at \a url, calling with the administrator's \a token.
    static std::unique_ptr<BatchSource> service(const QString &url, const QByteArray &token);
    /// The database at \a url ("sqlite:FILE", "postgresql://…"); throws when it cannot be opened.
    static std::unique_ptr<BatchSource> database(const QString &url);
};

/// A school code as it may be used in a query and as a file name: letters, digits, '-' and '_'.
bool validSchoolCode(const QString &code);

/// What every document of a run shares.
struct BatchSettings
{
    QString outDir;
    QString templateDir;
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
    QString failure;          ///< set when the school cannot be printed at all (not taking part …)

    QJsonObject toJson() const;
    static BatchTask fromJson(const QJsonObject &o);
};

/// Path of \a document's PDF for \a school, relative to the output folder.
QString batchFileName(const QString &document, const QString &school);

/// Loads the school and its three pupil lists with the main window's queries, prepares each document
/// over the window's aliases, verifies its codes when asked, and writes its PDF under a temporary
/// name that is renamed only when complete. Hands one manifest entry per document to \a done (the
/// entry says why a document failed), except for documents not begun because the run was stopped;
/// never throws.
void runBatchTask(BatchSource *source, const BatchTask &task, const BatchSettings &settings,
                  const std::function<void(const QJsonObject &entry)> &done);

/// SHA-256 of the file at \a path in lowercase hex; empty when it cannot be read.
QString fileSha256(const QString &path);

} // namespace kw::reporttool
