/*
 * Draws the icon with its badge and links the desktop's tray to the callbacks given to connect().
 * A badge change renders a new picture through trayIconImage(), since the badge is part of the
 * icon itself. The menu holds no lasting entries: rebuildMenu() empties it and asks the entries
 * callback afresh, once from connect() and again whenever the menu is about to show. A chosen
 * entry is reported by its action kind through the choice callback.
 */
#include "host/channels/system_tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace ostrel::host {

QImage trayIconImage(const QString& badgeText, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal inset = size * 0.06;
    const QRectF body(inset, inset, size - 2 * inset, size - 2 * inset);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2f, 0x6f, 0xeb));
    painter.drawRoundedRect(body, size * 0.22, size * 0.22);
    painter.setPen(QPen(Qt::white, size * 0.11));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(body.center(), body.width() * 0.26, body.height() * 0.26);

    if (!badgeText.isEmpty()) {
        // The badge takes more width for "99+" than for one digit, never more than the icon.
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(int(size * 0.34));
        painter.setFont(font);
        const qreal height = size * 0.5;
        // At size 64 the height is 32 and the side room 14.4: text 12 wide needs 26.4, so the
        // badge stays a 32-wide circle, text 30 wide makes it 44.4, and the width stops at 64.
        const qreal width = std::min<qreal>(size, std::max(height, QFontMetricsF(font).horizontalAdvance(badgeText) + height * 0.45));
        const QRectF badge(size - width, 0, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xe5, 0x39, 0x35));
        painter.drawRoundedRect(badge, height / 2, height / 2);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, badgeText);
    }
    return image;
}

SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : QObject(parent), m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu) {
    m_icon->setIcon(QIcon(QPixmap::fromImage(trayIconImage({}))));
    m_icon->setToolTip(QStringLiteral("Ostrel"));
    m_icon->setContextMenu(m_menu);
    QObject::connect(m_menu, &QMenu::aboutToShow, this, &SystemTrayIcon::rebuildMenu);
    if (QSystemTrayIcon::isSystemTrayAvailable()) m_icon->show();
}

// The menu has no parent and the tray icon does not take ownership of it, so it is deleted here;
// m_icon goes as a child object.
SystemTrayIcon::~SystemTrayIcon() { delete m_menu; }

void SystemTrayIcon::setBadgeText(const QString& text) {
    m_icon->setIcon(QIcon(QPixmap::fromImage(trayIconImage(text))));
    m_icon->setToolTip(text.isEmpty() ? QStringLiteral("Ostrel") : QStringLiteral("Ostrel ") + text);
}

void SystemTrayIcon::connect(std::function<void()> onActivate, std::function<QList<TrayMenuEntry>()> menu,
                             std::function<void(TrayMenuEntry::Action)> onChoose) {
    m_entries = std::move(menu);
    m_onChoose = std::move(onChoose);
    QObject::connect(m_icon, &QSystemTrayIcon::activated, this,
                     [onActivate = std::move(onActivate)](QSystemTrayIcon::ActivationReason reason) {
                         // Trigger is the plain click; other reasons, such as a context menu
                         // request, are ignored.
                         if (reason == QSystemTrayIcon::Trigger && onActivate) onActivate();
                     });
    rebuildMenu();
}

void SystemTrayIcon::rebuildMenu() {
    // clear() deletes the actions the menu owns, and their connections go with them, so rebuilding
    // does not pile up handlers.
    m_menu->clear();
    if (!m_entries) return;
    for (const TrayMenuEntry& entry : m_entries()) {
        if (entry.action == TrayMenuEntry::Action::Separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.title);
        action->setShortcut(entry.shortcut);
        action->setShortcutVisibleInContextMenu(true);
        // The kind is copied because entry ends with the loop, before a click can come.
        QObject::connect(action, &QAction::triggered, this, [this, kind = entry.action] {
            if (m_onChoose) m_onChoose(kind);
        });
    }
}

}  // namespace ostrel::host
