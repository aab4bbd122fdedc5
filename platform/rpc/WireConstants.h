#pragma once

namespace kw::rpc {

/// The path every call of the data service goes to.
inline constexpr char kModulePath[] = "/dbservice";
/// Request and answer header carrying the session id or the signed session token.
inline constexpr char kSessionHeader[] = "X-Kw-Session";
/// Request header carrying the administrator's token.
inline constexpr char kAdminHeader[] = "X-Kw-Admin";

} // namespace kw::rpc
