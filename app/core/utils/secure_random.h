#pragma once

#include <QByteArray>

namespace ostrel {

/// `count` bytes from the operating system's cryptographically secure generator. Throws
/// AppException when the generator fails, rather than handing out weak bytes.
QByteArray secureRandomBytes(int count);

}  // namespace ostrel
