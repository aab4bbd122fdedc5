#pragma once

#include <QString>

namespace kw::queries {

/// A value made safe to stand between the single quotes of an SQL text: every apostrophe is doubled,
/// so the value can never end the quoted text early, whatever it holds ("O'Neil" → "O''Neil").
inline QString sqlValue(const QString &value)
{
    QString safe = value;
    safe.replace(QLatin1Char('\''), QLatin1String("''"));
    return safe;
}

} // namespace kw::queries
