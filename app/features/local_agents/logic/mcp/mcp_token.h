#pragma once

#include <QString>

namespace ostrel {

/// A fresh bearer token for the tool server: 20 bytes from the secure generator as 40 lower-case
/// hexadecimal digits.
QString mintMcpToken();

}  // namespace ostrel
