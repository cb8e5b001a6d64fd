#pragma once

#include <QString>

namespace ostrel {

/// This computer's name as the owner knows it: the operating system's host name.
QString deviceHostname();

/// `hostName` without a trailing ".local"; any other name unchanged.
QString hostnameWithoutLocalSuffix(const QString& hostName);

}  // namespace ostrel
