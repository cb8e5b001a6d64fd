#pragma once

#include "app/framework/errors/app_exception.h"

namespace ostrel::service {

/// The service cannot start or its storage failed: a bad setting, an unreadable secret file, a
/// database that cannot be opened or migrated.
class ServiceError : public AppException {
public:
    using AppException::AppException;
};

}  // namespace ostrel::service
