/*
 * Computes the reference statistics in a separate Python process. find settles on an interpreter
 * that imports numpy, and run must follow it because it starts that interpreter. run writes the
 * script and the raw float64 values into a temporary directory and runs the script. It takes the
 * computation time from standard output and reads back one file holding three packed arrays. Any
 * failure in run is thrown as std::runtime_error.
 */
#include "NumpyStatistics.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <stdexcept>

namespace kw::bench {

namespace {

// Reads float64 values, writes rank (float64), band (int32) and z (float64) arrays one after another,
// and prints the milliseconds of the computation.
const char *const kScript = R"PY(
import sys, time
import numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float64)
t0 = time.perf_counter()
L = x.size
K = 100 if L < 2000 else 1000
a = np.sort(x)
i = np.arange(1, K, dtype=np.int64)
T = a[np.minimum((i * L + K - 1) // K, L - 1)]
first = np.searchsorted(T, x, side='left') + 1
rank = np.where(x < T[0], 1, np.where(x >= T[-1], K, np.maximum(2, first)))
rank = rank / 10.0 if K == 1000 else rank.astype(np.float64)
m = x.mean()
s = x.std(ddof=1)
z = (x - m) / s
limits = np.array([-1.75, -1.25, -0.75, -0.25, 0.25, 0.75, 1.25])
band = np.where(z > 1.75, 9, np.searchsorted(limits, z, side='right') + 1).astype(np.int32)
elapsed = (time.perf_counter() - t0) * 1000.0
with open(sys.argv[2], 'wb') as out:
    out.write(rank.astype(np.float64).tobytes())
    out.write(band.tobytes())
    out.write(z.astype(np.float64).tobytes())
print(elapsed)
)PY";

bool importsNumpy(const QString &python)
{
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QStringLiteral("import numpy")});
    // False on a 60-second timeout, a crash or a non-zero exit, which is what a failed import
    // gives.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Candidates are tried in order and the first that imports numpy wins. An empty KW_PYTHON is
// skipped, and on failure the message lists every candidate tried.
bool NumpyStatistics::find(QString *error)
{
    QStringList candidates;
    const QString given = qEnvironmentVariable("KW_PYTHON");
    if (!given.isEmpty())
        candidates << given;
    // A user's own Python on the path may lack numpy; the Debian package installs for the system's.
    candidates << QStringLiteral("python3") << QStringLiteral("/usr/bin/python3");
    for (const QString &c : candidates) {
        if (importsNumpy(c)) {
            m_python = c;
            return true;
        }
    }
    *error = QStringLiteral("no Python with numpy (tried %1); scripts/setup installs python3-numpy").arg(candidates.join(QStringLiteral(", ")));
    return false;
}

NumpyResult NumpyStatistics::run(const std::vector<double> &values) const
{
    // The directory and its three files are removed when dir goes out of scope, on return or on a
    // throw.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("stats.py"));
    const QString in = dir.filePath(QStringLiteral("values.f64"));
    const QString out = dir.filePath(QStringLiteral("results.bin"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly) || f.write(kScript) < 0)
            throw std::runtime_error("cannot write the numpy script");
        QFile v(in);
        // Raw native doubles, which np.fromfile reads back as float64 on the same machine.
        const qint64 bytes = qint64(values.size() * sizeof(double));
        if (!v.open(QIODevice::WriteOnly) || v.write(reinterpret_cast<const char *>(values.data()), bytes) != bytes)
            throw std::runtime_error("cannot write the values for numpy");
    }
    QProcess p;
    p.start(m_python, {script, in, out});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("numpy run failed: " + p.readAllStandardError()).toStdString());
    NumpyResult r;
    bool ok = false;
    // The script prints only the elapsed milliseconds, so the whole trimmed output must parse as a
    // number.
    r.ms = QString::fromLatin1(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok)
        throw std::runtime_error("numpy printed no time");
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("numpy wrote no results");
    const QByteArray all = f.readAll();
    const size_t n = values.size();
    // Three arrays back to back: 8 bytes of rank, 4 of band and 8 of z per value. So 1,000,000
    // values give 20,000,000 bytes, with band at offset 8n and z at 12n.
    if (size_t(all.size()) != n * (8 + 4 + 8))
        throw std::runtime_error("numpy results have the wrong size");
    const char *at = all.constData();
    r.rank.resize(n);
    r.band.resize(n);
    r.z.resize(n);
    std::memcpy(r.rank.data(), at, n * 8);
    std::memcpy(r.band.data(), at + n * 8, n * 4);
    std::memcpy(r.z.data(), at + n * 12, n * 8);
    return r;
}

} // namespace kw::bench
