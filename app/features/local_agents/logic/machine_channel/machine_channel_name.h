#pragma once

// Display names that terminal sessions ask for become contact names the owner reads.
#include <QString>
#include <optional>

namespace ostrel {

/// Control characters and runs of white space become one space; trimmed; at most 48 characters.
/// None when nothing is left.
std::optional<QString> sanitizeMachineChannelName(const QString& text);

}  // namespace ostrel
