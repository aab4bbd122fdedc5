#pragma once

#include <QString>

namespace kw::queries {

/// The account creator every school administrator's account carries.
inline constexpr const char *kAccountCreator = "1987_qk";

/// The login window's account query: the administrator account \a account (pasted between quotes
/// with its apostrophes doubled), the password digest \a digest (32 lowercase hex digits) and the
/// school type \a schoolType ("1" primary, "2" middle school). The data service knows this text as
/// the sign-in statement, character for character.
QString loginQuery(const QString &account, const QString &digest, const QString &schoolType);

} // namespace kw::queries
