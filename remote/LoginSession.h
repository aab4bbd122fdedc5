#pragma once

#include <QString>

namespace kw::rpc {
class ClientModule;
}

/// What a successful login hands on: the school that signed in, its type and the connection every
/// remote table of its windows sends through. Empty (no school, no connection) before a login.
struct LoginSession
{
    /// The signed-in school's code (column user_id of the account row).
    QString school_code;
    /// The signed-in school's name (column name of the account row).
    QString school_name;
    /// The account's DEPTID: "1" primary school, "2" middle school.
    QString schooltype;
    /// The remote-function client of the data module (not owned).
    kw::rpc::ClientModule *RtcCl = nullptr;

    /// True for a middle school, whose schools and pupils lie in tables of their own: the type is
    /// compared with "2" exactly.
    bool middleSchool() const { return schooltype == QLatin1String("2"); }
};
