#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>

namespace ostrel::host {

/// One entry of the tray menu, built anew each time the menu opens.
struct TrayMenuEntry {
    enum class Action { Toggle, Capture, Separator, Quit };
    Action action;
    QString title;
    QKeySequence shortcut;

    bool operator==(const TrayMenuEntry&) const = default;
};

/// What the status item controller needs of the desktop's tray: an icon that shows a badge, a
/// left click and a menu. The real one is a QSystemTrayIcon; tests use a fake, as there is no tray
/// under Xvfb or offscreen.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    /// Shows `text` as the badge on the icon; an empty text removes it.
    virtual void setBadgeText(const QString& text) = 0;

    /// `onActivate` runs on a left click; `menu` gives the entries when the menu is about to open;
    /// `onChoose` runs with the chosen entry's action.
    virtual void connect(std::function<void()> onActivate, std::function<QList<TrayMenuEntry>()> menu,
                         std::function<void(TrayMenuEntry::Action)> onChoose) = 0;
};

}  // namespace ostrel::host
