#pragma once

#include "Value.h"

/// How the client judges the one value a remote function returns. Each check throws kw::Error with
/// the function's fixed text when the value is not an accepted one.
namespace remote {

/// "SELECT": true for a record set (to be loaded), false for boolean true (nothing to load).
bool checkSelectResult(const kw::rpc::Value &result);
/// "SUBMIT": boolean true is success.
void checkSubmitResult(const kw::rpc::Value &result);
/// "RUNSQL" and "sysfunction" method 5: boolean true is success.
void checkRunSqlResult(const kw::rpc::Value &result);
/// "sysfunction" methods 3 and 4: boolean true is success.
void checkSysFunctionResult(const kw::rpc::Value &result);

} // namespace remote
