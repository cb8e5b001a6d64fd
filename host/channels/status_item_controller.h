#pragma once

#include "app/framework/channels/method_channel.h"
#include "host/channels/tray_icon.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace ostrel::host {

/// The badge text for an unread count: empty below 1, the number up to 99, "99+" above.
QString unreadBadgeText(qint64 count);

/// The shortcut shown next to the screenshot entry, from the hot-key encoding shared with the
/// screenshot feature (key codes A-Z 65-90, 0-9 48-57, F1-F12 112-123; modifier bits 1 Option/Alt,
/// 2 Control, 4 Shift, 8 Command). Command maps to the Meta (Super) key so it stays apart from
/// Control. An unknown key gives no shortcut.
QKeySequence trayShortcut(qint64 key, qint64 modifiers);

/// Owns the tray icon and the "tray" channel: the unread badge, a left click that shows or hides the
/// main window, and the menu (show or hide, screenshot, quit) whose labels App configures.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    struct Actions {
        /// Starts a screenshot capture that is not sent to the current chat; unset while there is
        /// no screenshot controller.
        std::function<void()> capture;
        /// Asks the application to quit; by default QCoreApplication::quit().
        std::function<void()> quit;
        /// Hides the application; by default the main window is hidden.
        std::function<void()> hide;
    };

    StatusItemController(MethodChannelBus& bus, std::unique_ptr<TrayIcon> tray, QWidget* mainWindow,
                         Actions actions = {}, QObject* parent = nullptr);
    ~StatusItemController() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    /// The menu as it opens now.
    QList<TrayMenuEntry> menuEntries() const;
    /// Runs a menu entry's action.
    void choose(TrayMenuEntry::Action action);
    /// Shows the main window when it is hidden, hides it when it is shown.
    void toggle();
    /// True when the main window exists, is visible and not minimised.
    bool applicationShown() const;

    const QString& badgeText() const { return m_badgeText; }
    TrayIcon& tray() const { return *m_tray; }

private:
    void setUnreadCount(const QVariant& arguments);
    void configure(const QVariant& arguments);

    MethodChannel m_channel;
    std::unique_ptr<TrayIcon> m_tray;
    QPointer<QWidget> m_mainWindow;
    Actions m_actions;

    QString m_labelShow;
    QString m_labelHide;
    QString m_labelQuit;
    QString m_labelScreenshot;
    qint64 m_hotkeyKey = 0;
    qint64 m_hotkeyModifiers = 0;
    QString m_badgeText;
};

}  // namespace ostrel::host
