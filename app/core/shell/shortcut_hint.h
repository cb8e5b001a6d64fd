#pragma once

#include <QString>

namespace ostrel {

/// The key hint of tooltips and menus as the Linux desktop writes it: "Ctrl+1", "Ctrl+Shift+,".
inline QString shortcutHint(const QString& key, bool shift = false) {
    return QStringLiteral("Ctrl+") + (shift ? QStringLiteral("Shift+") : QString()) + key;
}

}  // namespace ostrel
