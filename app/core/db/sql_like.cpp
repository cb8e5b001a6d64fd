/*
 * Wraps the text in "%" and escapes LIKE's special characters: "50%_a" becomes "%50\%\_a%", and an
 * empty text gives "%%".
 */
#include "app/core/db/sql_like.h"

namespace ostrel {

QString likeContaining(const QString& text) {
    QString pattern;
    pattern.reserve(text.size() + 2);
    pattern += QLatin1Char('%');
    for (const QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == kLikeEscape) pattern += kLikeEscape;
        pattern += c;
    }
    pattern += QLatin1Char('%');
    return pattern;
}

}  // namespace ostrel
