#pragma once

#include <QString>

namespace ostrel {

/// The escape character of likeContaining patterns: statements using one write
/// "LIKE ? ESCAPE '\'".
inline constexpr QChar kLikeEscape = u'\\';

/// A LIKE pattern matching any text that contains `text` literally: "%", "_" and the escape
/// character in it match only themselves.
QString likeContaining(const QString& text);

}  // namespace ostrel
