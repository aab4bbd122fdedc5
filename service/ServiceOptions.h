#pragma once

#include "ServiceSettings.h"
#include "StatementPolicy.h"

#include <QStringList>

#include <optional>

namespace kw::service {

/// What kwservice's command line says: the settings, and the statement policy they name (none under
/// "--policy open").
struct ServiceOptions
{
    ServiceSettings settings;
    std::optional<StatementPolicy> policy;
};

/// Reads kwservice's command line \a arguments into \a options; on a mistake prints why on standard
/// error and returns false. "--help" prints the options and ends the process.
bool readServiceOptions(const QStringList &arguments, ServiceOptions &options);

} // namespace kw::service
