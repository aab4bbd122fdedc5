#pragma once

#include "Record.h"

namespace kw::rpc {

/// One remote function call: the function's name and its named parameters.
struct Call
{
    QString function;
    Record params;
    friend bool operator==(const Call &, const Call &) = default;
};

} // namespace kw::rpc
