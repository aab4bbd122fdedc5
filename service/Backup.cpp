#include "Backup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::service {

namespace {

QString sqliteMessage(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Runs a statement without results; false with the database's message in \a error otherwise.
bool exec(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = message ? QString::fromUtf8(message) : sqliteMessage(db);
    sqlite3_free(message);
    return false;
}

// The one text value a PRAGMA answers, or an empty string.
QString pragmaText(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    QString text;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return text;
}

// Writes the file's data to the disk; a rename is only as safe as what it renames.
bool syncFile(const QByteArray &path, bool directory)
{
    const int fd = ::open(path.constData(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The temporary copy and SQLite's journal beside it, removed unless the copy was renamed into place.
class TemporaryCopy
{
public:
    ~TemporaryCopy()
    {
        if (m_path.isEmpty())
            return;
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            ::unlink((m_path + suffix).constData());
    }
    /// Creates an empty file (mode 0600: the copy holds pupils' data) named after \a copyFile in its folder.
    bool create(const QString &copyFile, QString *error)
    {
        const QFileInfo info(copyFile);
        QByteArray pattern = QFile::encodeName(info.absoluteDir().filePath(u'.' + info.fileName() + QStringLiteral(".XXXXXX")));
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            *error = QStringLiteral("cannot write in %1: %2").arg(info.absolutePath(), systemMessage(errno));
            return false;
        }
        ::close(fd);
        m_path = pattern;
        return true;
    }
    /// The temporary file's name.
    const QByteArray &path() const { return m_path; }
    /// Gives the file its final name; nothing is removed after that.
    bool renameTo(const QString &copyFile, QString *error)
    {
        if (::rename(m_path.constData(), QFile::encodeName(copyFile).constData()) != 0) {
            *error = QStringLiteral("cannot put the copy in place as %1: %2").arg(copyFile, systemMessage(errno));
            return false;
        }
        m_path.clear();
        return true;
    }

private:
    QByteArray m_path;
};

struct Connection
{
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

} // namespace

Backup::Outcome Backup::copySqlite(const QString &sourceFile, const QString &copyFile, void (*progress)(qint64, qint64))
{
    Outcome out;
    const QByteArray source = QFile::encodeName(sourceFile);
    struct stat sourceStat {};
    if (::stat(source.constData(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        out.error = QStringLiteral("no database file %1").arg(sourceFile);
        return out;
    }
    // Renaming the copy over the database, or over its journal or write-ahead log, would take a file the
    // service is using away from under it.
    struct stat copyStat {};
    const QString sourcePath = QFileInfo(sourceFile).canonicalFilePath();
    const QString copyPath = QFileInfo(QFileInfo(copyFile).absolutePath()).canonicalFilePath() + u'/' + QFileInfo(copyFile).fileName();
    bool overSource = ::stat(QFile::encodeName(copyFile).constData(), &copyStat) == 0 && copyStat.st_dev == sourceStat.st_dev
                      && copyStat.st_ino == sourceStat.st_ino;
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        overSource = overSource || copyPath == sourcePath + QLatin1String(suffix);
    if (overSource) {
        out.error = QStringLiteral("the copy %1 would replace the database itself or its log").arg(copyFile);
        return out;
    }

    // Read-only and without URI names: the backup never changes the serving database.
    Connection src;
    if (sqlite3_open_v2(source.constData(), &src.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.error = QStringLiteral("cannot open %1: %2").arg(sourceFile, sqliteMessage(src.db));
        return out;
    }
    sqlite3_busy_timeout(src.db, kBusyGiveUpMs);
    // With the write-ahead log (as kwservice runs every file) one read transaction held over all steps
    // copies a single snapshot while SUBMITs go on; they never restart the copy. A file in another
    // journal mode has no writer to wait for, or one that gets the lock between steps, at the price of
    // a restart of the copy.
    const bool holdSnapshot = pragmaText(src.db, "PRAGMA journal_mode").compare(u"wal", Qt::CaseInsensitive) == 0;
    if (holdSnapshot
        && (!exec(src.db, "BEGIN", &out.error) || !exec(src.db, "SELECT count(*) FROM sqlite_schema", &out.error))) {
        out.error = QStringLiteral("cannot read %1: %2").arg(sourceFile, out.error);
        return out;
    }

    TemporaryCopy temporary;
    if (!temporary.create(copyFile, &out.error))
        return out;
    Connection dst;
    if (sqlite3_open_v2(temporary.path().constData(), &dst.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        out.error = QStringLiteral("cannot write the copy: %1").arg(sqliteMessage(dst.db));
        return out;
    }
    sqlite3_backup *backup = sqlite3_backup_init(dst.db, "main", src.db, "main");
    if (!backup) {
        out.error = QStringLiteral("cannot start the copy: %1").arg(sqliteMessage(dst.db));
        return out;
    }
    // A step the database is busy for (a checkpoint, a writer holding a lock the step needs) is tried
    // again after a pause, until the database has been busy for kBusyGiveUpMs without a step getting through.
    QElapsedTimer busySince;
    int rc = SQLITE_OK;
    while (true) {
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (!busySince.isValid())
                busySince.start();
            if (busySince.hasExpired(kBusyGiveUpMs))
                break;
            sqlite3_sleep(kBusyPauseMs);
            continue;
        }
        busySince.invalidate();
        if (rc != SQLITE_OK)
            break;
        if (progress)
            progress(sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup), sqlite3_backup_pagecount(backup));
    }
    if (rc == SQLITE_DONE && progress)
        progress(sqlite3_backup_pagecount(backup), sqlite3_backup_pagecount(backup));
    out.pages = sqlite3_backup_pagecount(backup);
    // SQLite says "disk I/O error"; the system's own reason (a full disk, a file too large) says more.
    int systemError = 0;
    sqlite3_file_control(dst.db, "main", SQLITE_FCNTL_LAST_ERRNO, &systemError);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            out.error = QStringLiteral("the database stayed busy for %1 s").arg(kBusyGiveUpMs / 1000);
        } else {
            out.error = QStringLiteral("the copy failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
            if (systemError != 0)
                out.error += QStringLiteral(" (%1)").arg(systemMessage(systemError));
        }
        return out;
    }
    if (finished != SQLITE_OK) {
        out.error = QStringLiteral("the copy failed: %1").arg(sqliteMessage(dst.db));
        return out;
    }
    if (holdSnapshot)
        exec(src.db, "COMMIT", &out.error); // only ends the read; nothing to lose if it fails
    out.error.clear();

    // The copy stands on its own: a single file in rollback-journal mode, which opens even where it
    // cannot be written, and it is checked before it takes the final name.
    if (!exec(dst.db, "PRAGMA journal_mode=DELETE", &out.error)) {
        out.error = QStringLiteral("the copy failed: %1").arg(out.error);
        return out;
    }
    const QString check = pragmaText(dst.db, "PRAGMA quick_check");
    if (check != u"ok") {
        out.error = QStringLiteral("the copy does not pass SQLite's check: %1").arg(check.isEmpty() ? sqliteMessage(dst.db) : check);
        return out;
    }
    if (sqlite3_close(dst.db) != SQLITE_OK) {
        out.error = QStringLiteral("cannot close the copy: %1").arg(sqliteMessage(dst.db));
        return out;
    }
    dst.db = nullptr;
    if (!syncFile(temporary.path(), false)) {
        out.error = QStringLiteral("cannot write the copy to the disk: %1").arg(systemMessage(errno));
        return out;
    }
    if (!temporary.renameTo(copyFile, &out.error))
        return out;
    syncFile(QFile::encodeName(QFileInfo(copyFile).absolutePath()), true); // the rename itself; best effort
    out.bytes = QFileInfo(copyFile).size();
    return out;
}

namespace {

// A progress line on a terminal only; a log gets the one line at the end.
void showProgress(qint64 done, qint64 total)
{
    std::fprintf(stderr, "\rcopied %lld of %lld pages", static_cast<long long>(done), static_cast<long long>(total));
    if (done == total)
        std::fputc('\n', stderr);
}

} // namespace

int runBackup(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwservice backup"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Copies a serving SQLite database of kwservice, as one consistent state, while the service goes on."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("backup"), QStringLiteral("Copy the database."));
    parser.addOption({QStringLiteral("db"), QStringLiteral("The database: sqlite:FILE."), QStringLiteral("URL")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("The copy to write (replaced only once the new copy is complete)."),
                      QStringLiteral("COPY")});
    parser.process(app);

    const QString db = parser.value(QStringLiteral("db"));
    const QString copy = parser.value(QStringLiteral("out"));
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "kwservice backup: unexpected argument %s\n", qPrintable(parser.positionalArguments().at(1)));
        return 2;
    }
    if (db.startsWith(u"postgresql://") || db.startsWith(u"postgres://")) {
        std::fprintf(stderr, "kwservice backup: a PostgreSQL database is copied with pg_dump (see the service's documentation)\n");
        return 2;
    }
    if (!db.startsWith(u"sqlite:") || db.size() <= 7 || db == u"sqlite::memory:") {
        std::fprintf(stderr, "kwservice backup: --db wants sqlite:FILE\n");
        return 2;
    }
    if (copy.isEmpty()) {
        std::fprintf(stderr, "kwservice backup: --out wants the file to write the copy to\n");
        return 2;
    }
    const Backup::Outcome outcome = Backup::copySqlite(db.mid(7), copy, ::isatty(STDERR_FILENO) ? showProgress : nullptr);
    if (!outcome.ok()) {
        std::fprintf(stderr, "kwservice backup: %s\n", qPrintable(outcome.error));
        return 1;
    }
    std::printf("copied %lld pages (%lld bytes) of %s to %s\n", static_cast<long long>(outcome.pages),
                static_cast<long long>(outcome.bytes), qPrintable(db.mid(7)), qPrintable(copy));
    return 0;
}

} // namespace kw::service
