/*
 * Builds the name in three steps: control characters to spaces, white space collapsed, length cut.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_name.h"

namespace ostrel {

std::optional<QString> sanitizeMachineChannelName(const QString& text) {
    QString cleaned = text;
    for (QChar& c : cleaned) {
        const char16_t unit = c.unicode();
        if (unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F)) c = QLatin1Char(' ');
    }
    cleaned = cleaned.simplified();
    if (cleaned.isEmpty()) return std::nullopt;
    // The cut may fall just after a space: with one in 48th place, 47 characters remain.
    if (cleaned.size() > 48) cleaned = cleaned.left(48).trimmed();
    return cleaned;
}

}  // namespace ostrel
