#pragma once

#include "Record.h"

namespace kw::rpc {

/// One remote function call: the function's name and its named parameters.
struct Call
{
    /// The remote function's name ("SELECT" …).
    QString function;
    /// The named parameters.
    Record params;
    friend bool operator==(const Call &, const Call &) = default;
};

} // namespace kw::rpc
