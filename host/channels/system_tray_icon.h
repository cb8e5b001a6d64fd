#pragma once

#include "host/channels/tray_icon.h"

#include <QImage>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace ostrel::host {

/// The application's tray icon at `size` pixels with the unread badge drawn into its top right
/// corner; no badge for an empty text. The desktop has no dock badge, so the icon carries it.
QImage trayIconImage(const QString& badgeText, int size = 64);

/// The desktop's tray through QSystemTrayIcon. Shown only where a tray exists.
class SystemTrayIcon : public QObject, public TrayIcon {
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    void setBadgeText(const QString& text) override;
    void connect(std::function<void()> onActivate, std::function<QList<TrayMenuEntry>()> menu,
                 std::function<void(TrayMenuEntry::Action)> onChoose) override;

private:
    void rebuildMenu();

    QSystemTrayIcon* m_icon;
    QMenu* m_menu;
    std::function<QList<TrayMenuEntry>()> m_entries;
    std::function<void(TrayMenuEntry::Action)> m_onChoose;
};

}  // namespace ostrel::host
