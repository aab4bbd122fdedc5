#pragma once

#include <QHashSeed>
#include <QtGlobal>

namespace kw::reporttool {

/// Call before the application object of a command-line tool that renders reports: fonts and painting
/// work without a display, and a fixed hash seed makes equal input give equal PDF bytes (the PDF
/// writer orders its font objects by a hash).
inline void prepareHeadlessProcess()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QHashSeed::setDeterministicGlobalSeed();
}

} // namespace kw::reporttool
