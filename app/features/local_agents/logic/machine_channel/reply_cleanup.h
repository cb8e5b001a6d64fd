#pragma once

#include <QString>

namespace ostrel {

/// An owner's short reply with one final run of closing punctuation ("。．.!！~～、，,") and white
/// space removed, then trimmed: "2。" reads as "2".
QString stripTrailingReplyPunctuation(const QString& text);

}  // namespace ostrel
