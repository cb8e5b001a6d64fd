#pragma once

#include "app/framework/errors/app_exception.h"

namespace ostrel {

/// Data from outside (a wire frame, a stored row, a service reply) that does not have the shape a
/// record requires: a required key missing, or a value of the wrong JSON type.
class FormatException : public AppException {
public:
    using AppException::AppException;
};

}  // namespace ostrel
