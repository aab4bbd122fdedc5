#pragma once

#include <QString>

namespace kw::sys {

/// The folder of the running executable, where the report templates lie beside it; empty before
/// the application object exists.
QString executableFolder();

} // namespace kw::sys
