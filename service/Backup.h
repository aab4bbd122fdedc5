#pragma once

#include <QString>
#include <QtGlobal>

namespace kw::service {

/// A copy of a serving SQLite database, taken while the service goes on writing to it. The copy is one
/// consistent state of the database (every SUBMIT wholly in it or wholly not), written to a temporary
/// file beside its final name and renamed into place only once it is complete and checked, so nothing
/// partial ever stands under the final name.
class Backup
{
public:
    /// Database pages copied per step; between steps other connections go on reading and writing.
    static constexpr int kPagesPerStep = 1024;
    /// Pause before a step that found the database busy is tried again (milliseconds).
    static constexpr int kBusyPauseMs = 100;
    /// Longest time a busy database may hold the copy up without a step getting through (milliseconds).
    static constexpr int kBusyGiveUpMs = 60'000;

    /// What a copy did.
    struct Outcome
    {
        QString error;     ///< why the copy failed; empty when it succeeded
        qint64 pages = 0;  ///< database pages copied
        qint64 bytes = 0;  ///< size of the copy
        /// True when the copy stands complete under its final name.
        bool ok() const { return error.isEmpty(); }
    };

    /// Copies the SQLite database \a sourceFile to \a copyFile (replacing an older copy there only once
    /// the new one is complete). Reports progress through \a progress (pages done, pages in all) when given.
    static Outcome copySqlite(const QString &sourceFile, const QString &copyFile,
                              void (*progress)(qint64 done, qint64 total) = nullptr);
};

/// The command `kwservice backup --db sqlite:FILE --out COPY`, given kwservice's own \a argc and \a argv
/// (argv[1] is "backup"). Exit status 0 when the copy was made, 1 when it failed (the reason on standard
/// error), 2 for arguments it cannot act on.
int runBackup(int argc, char **argv);

} // namespace kw::service
