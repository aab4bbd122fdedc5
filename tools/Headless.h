#pragma once

#include <QtGlobal>

namespace kw::reporttool {

/// Call before the application object of a command-line tool that renders reports: fonts and painting
/// work without a display.
inline void prepareHeadlessProcess()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace kw::reporttool
