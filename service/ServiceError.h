#pragma once

#include "Error.h"

namespace kw::service {

/// A failure of a remote function; its text goes back to the caller as an exception value.
class ServiceError : public kw::Error
{
public:
    using kw::Error::Error;
};

} // namespace kw::service
