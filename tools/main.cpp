// kwreport: renders and checks report templates without the client and without the data service.
//
//   kwreport render TEMPLATE --data ALIAS=FILE.json … --out FILE.pdf|FILE.png [--dpi N] [--page N] [--now ISO]
//   kwreport check  TEMPLATE [--data ALIAS=FILE.json …]
//   kwreport verify TEMPLATE --data ALIAS=FILE.json … [--now ISO]
//
// render exits 0 when the report was written without listed errors, 1 when it was written but the
// engine listed errors (they are printed), 2 when nothing could be written. check exits 0 when clean
// and 1 with findings. verify draws every page at 300 dpi, reads each barcode and QR code back and
// exits 0 when all read as the values they were drawn from, 1 naming page and value of each that did
// not (or when the engine listed errors), 2 when the report could not be prepared. Bad arguments exit 2.
#include "CodeVerify.h"
#include "Headless.h"
#include "JsonSnapshot.h"
#include "ReportCheck.h"

#include "DataSource.h"
#include "MemTable.h"
#include "ReportEngine.h"
#include "ReportExport.h"
#include "ReportReader.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <optional>

using namespace kw;

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;
constexpr int kExitFailed = 2;
constexpr int kDefaultDpi = 300;

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// The tables given with --data, and sources publishing them under their aliases.
struct Snapshots
{
    std::vector<std::unique_ptr<data::MemTable>> tables;
    std::vector<std::unique_ptr<data::DataSource>> sources;
    report::AliasSet aliases;
    QMap<QString, data::DataSet *> byAlias;

    bool load(const QStringList &specs)
    {
        for (const QString &spec : specs) {
            const qsizetype eq = spec.indexOf(QLatin1Char('='));
            if (eq <= 0) {
                err() << "kwreport: --data takes ALIAS=FILE.json, not \"" << spec << "\"\n";
                return false;
            }
            const QString alias = spec.left(eq);
            auto table = std::make_unique<data::MemTable>(alias);
            QString error;
            if (!reporttool::JsonSnapshot::load(spec.mid(eq + 1), table.get(), &error)) {
                err() << "kwreport: " << error << "\n";
                return false;
            }
            sources.push_back(std::make_unique<data::DataSource>(table.get()));
            aliases.add(alias, sources.back().get());
            byAlias.insert(alias, table.get());
            tables.push_back(std::move(table));
        }
        return true;
    }
};

// The engine's options from the command line: pictures beside the template, and "--now" for the
// date a report prints. Empty (after saying why) when "--now" is not a date and time.
std::optional<report::PrepareOptions> prepareOptions(const QString &templatePath, const QCommandLineParser &args)
{
    report::PrepareOptions options;
    options.baseDir = QFileInfo(templatePath).absolutePath();
    if (args.isSet(QStringLiteral("now"))) {
        options.now = QDateTime::fromString(args.value(QStringLiteral("now")), Qt::ISODate);
        if (!options.now.isValid()) {
            err() << "kwreport: --now takes an ISO 8601 date and time, e.g. 2025-06-25T08:00\n";
            return std::nullopt;
        }
    }
    return options;
}

enum class MissingTemplate { RendersEmpty, Fails };

// Reads the template and the data snapshots of the command line and prepares the report. Faults in
// the template or the data that still leave a report are printed and make *rc kExitFindings; nothing
// comes back when the report cannot be made.
std::optional<report::PreparedReport> prepare(const QString &templatePath, const QCommandLineParser &args,
                                              MissingTemplate missing, int *rc)
{
    const std::optional<report::PrepareOptions> options = prepareOptions(templatePath, args);
    if (!options)
        return std::nullopt;
    Snapshots data;
    if (!data.load(args.values(QStringLiteral("data"))))
        return std::nullopt;
    report::Report rep;
    const report::LoadStatus status = report::ReportReader::load(templatePath, &rep);
    if (status.missing) {
        if (missing == MissingTemplate::Fails) {
            err() << "kwreport: " << templatePath << " does not exist\n";
            return std::nullopt;
        }
        err() << "kwreport: " << templatePath << " does not exist; rendering an empty report\n";
    }
    if (!status.ok()) {
        err() << status.text() << "\n";
        *rc = kExitFindings;
    }
    report::PreparedReport prepared = report::ReportEngine(data.aliases).prepare(rep, *options);
    if (!prepared.errors.isEmpty()) {
        err() << prepared.errorText() << "\n";
        *rc = kExitFindings;
    }
    if (prepared.failed)
        return std::nullopt;
    return prepared;
}

int render(const QString &templatePath, const QCommandLineParser &args)
{
    const QString outPath = args.value(QStringLiteral("out"));
    if (outPath.isEmpty()) {
        err() << "kwreport: render needs --out FILE.pdf or --out FILE.png\n";
        return kExitFailed;
    }
    const bool png = outPath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    if (!png && !outPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        err() << "kwreport: --out must end in .pdf or .png\n";
        return kExitFailed;
    }
    bool ok = true;
    const int dpi = args.isSet(QStringLiteral("dpi")) ? args.value(QStringLiteral("dpi")).toInt(&ok) : kDefaultDpi;
    if (!ok || dpi < 1 || dpi > report::ReportExport::kMaxPngDpi) {
        err() << "kwreport: --dpi must be 1 to " << report::ReportExport::kMaxPngDpi << "\n";
        return kExitFailed;
    }
    int page = 0;
    if (args.isSet(QStringLiteral("page"))) {
        page = args.value(QStringLiteral("page")).toInt(&ok);
        if (!ok || page < 1) {
            err() << "kwreport: --page must be a page number from 1\n";
            return kExitFailed;
        }
    }
    int rc = kExitClean;
    const std::optional<report::PreparedReport> made = prepare(templatePath, args, MissingTemplate::RendersEmpty, &rc);
    if (!made)
        return kExitFailed;
    const report::PreparedReport &prepared = *made;

    QString error;
    if (!png) {
        if (!report::ReportExport::writePdf(prepared, outPath, &error)) {
            err() << "kwreport: " << error << "\n";
            return kExitFailed;
        }
        out() << outPath << ": " << prepared.pages.size() << " pages\n";
        return rc;
    }
    const int count = int(prepared.pages.size());
    if (page > count) {
        err() << "kwreport: the report has " << count << " pages\n";
        return kExitFailed;
    }
    QStringList written;
    auto write = [&](int index, const QString &path) {
        if (!report::ReportExport::writePng(prepared, index, dpi, path, &error)) {
            err() << "kwreport: " << error << "\n";
            return false;
        }
        written << path;
        return true;
    };
    if (page > 0 || count == 1) {
        if (!write(page > 0 ? page - 1 : 0, outPath))
            return kExitFailed;
    } else {
        // One file per page: FILE-1.png, FILE-2.png …
        const QString stem = outPath.left(outPath.size() - 4);
        for (int i = 0; i < count; ++i)
            if (!write(i, QStringLiteral("%1-%2.png").arg(stem).arg(i + 1)))
                return kExitFailed;
    }
    out() << written.join(QLatin1Char(' ')) << "\n";
    return rc;
}

int verify(const QString &templatePath, const QCommandLineParser &args)
{
    int rc = kExitClean;
    const std::optional<report::PreparedReport> made = prepare(templatePath, args, MissingTemplate::Fails, &rc);
    if (!made)
        return kExitFailed;
    const report::PreparedReport &prepared = *made;
    const reporttool::CodeVerify::Result result = reporttool::CodeVerify::run(prepared);
    for (const auto &f : result.findings)
        out() << f.text() << "\n";
    out() << templatePath << ": " << prepared.pages.size() << " pages, " << result.codes << " codes, "
          << result.findings.size() << " failed\n";
    return result.ok() ? rc : kExitFindings;
}

int check(const QString &templatePath, const QCommandLineParser &args)
{
    Snapshots data;
    if (!data.load(args.values(QStringLiteral("data"))))
        return kExitFailed;
    report::Report rep;
    const report::LoadStatus status = report::ReportReader::load(templatePath, &rep);
    if (status.missing)
        out() << templatePath << " does not exist (it would print as an empty report)\n";
    const report::ReportCheck::Result result = report::ReportCheck::run(rep, status, data.byAlias);
    for (const QString &line : result.overview)
        out() << line << "\n";
    if (result.findings.isEmpty()) {
        out() << "没有发现问题\n";
        return kExitClean;
    }
    out() << "发现 " << result.findings.size() << " 个问题：\n";
    for (const QString &line : result.findings)
        out() << "  " << line << "\n";
    return kExitFindings;
}

} // namespace

int main(int argc, char *argv[])
{
    kw::reporttool::prepareHeadlessProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kwreport"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders and checks kwprint report templates."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("render, check or verify"));
    parser.addPositionalArgument(QStringLiteral("template"), QStringLiteral("the template file (zkz.fr3 …)"));
    parser.addOption({QStringLiteral("data"), QStringLiteral("a data snapshot for an alias"), QStringLiteral("ALIAS=FILE.json")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("output file, .pdf or .png"), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("dpi"), QStringLiteral("PNG resolution (default 300)"), QStringLiteral("N")});
    parser.addOption({QStringLiteral("page"), QStringLiteral("PNG: only this page (from 1)"), QStringLiteral("N")});
    parser.addOption({QStringLiteral("now"), QStringLiteral("date and time [Date] and [Time] print"), QStringLiteral("ISO")});
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const QStringList commands = {QStringLiteral("render"), QStringLiteral("check"), QStringLiteral("verify")};
    if (positional.size() != 2 || !commands.contains(positional[0])) {
        err() << "usage: kwreport render TEMPLATE --data ALIAS=FILE.json ... --out FILE.pdf|FILE.png [--dpi N]\n"
                 "       kwreport check TEMPLATE [--data ALIAS=FILE.json ...]\n"
                 "       kwreport verify TEMPLATE --data ALIAS=FILE.json ...\n";
        return kExitFailed;
    }
    const int rc = positional[0] == QLatin1String("render") ? render(positional[1], parser)
        : positional[0] == QLatin1String("check")           ? check(positional[1], parser)
                                                            : verify(positional[1], parser);
    out().flush();
    err().flush();
    return rc;
}
