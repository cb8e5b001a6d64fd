/*
 * Turns channel calls into tray state and tray events into window actions. setUnreadCount() pushes
 * the badge to the icon at once, while configure() only stores labels and the hot key; the tray
 * pulls them through menuEntries() when it builds its menu. The constructor hands the tray three
 * callbacks, which lead clicks and chosen entries to toggle() and choose(). Both the menu's first
 * label and toggle() go by applicationShown(), so the text and the effect agree.
 */
#include "host/channels/status_item_controller.h"

#include "host/channels/channel_binding.h"

#include <QCoreApplication>
#include <QWidget>

namespace ostrel::host {

QString unreadBadgeText(qint64 count) {
    if (count < 1) return {};
    if (count > 99) return QStringLiteral("99+");
    return QString::number(count);
}

// Moves an accepted key onto Qt's range by its offset: key 67 with modifiers 12 is Key_A + 2 with
// Shift (4) and Meta (8), so Meta+Shift+C; key 118 with no modifiers is F7.
QKeySequence trayShortcut(qint64 key, qint64 modifiers) {
    int qtKey = 0;
    if (key >= 65 && key <= 90)
        qtKey = Qt::Key_A + int(key - 65);
    else if (key >= 48 && key <= 57)
        qtKey = Qt::Key_0 + int(key - 48);
    else if (key >= 112 && key <= 123)
        qtKey = Qt::Key_F1 + int(key - 112);
    else
        return {};
    int mask = 0;
    if (modifiers & 1) mask |= Qt::AltModifier;
    if (modifiers & 2) mask |= Qt::ControlModifier;
    if (modifiers & 4) mask |= Qt::ShiftModifier;
    if (modifiers & 8) mask |= Qt::MetaModifier;
    return QKeySequence(qtKey | mask);
}

StatusItemController::StatusItemController(MethodChannelBus& bus, std::unique_ptr<TrayIcon> tray, QWidget* mainWindow,
                                           Actions actions, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("tray"), ChannelSide::Host),
      m_tray(std::move(tray)),
      m_mainWindow(mainWindow),
      m_actions(std::move(actions)),
      m_labelShow(QStringLiteral("显示 Ostrel")),
      m_labelHide(QStringLiteral("隐藏 Ostrel")),
      m_labelQuit(QStringLiteral("退出 Ostrel")) {
    // Filled in here so that choose() can call quit without a check; capture and hide may stay
    // unset.
    if (!m_actions.quit) m_actions.quit = [] { QCoreApplication::quit(); };
    // The tray stores these callbacks, so they test a guarded pointer; once it is null, a click
    // does nothing and the menu has no entries.
    QPointer<StatusItemController> self(this);
    m_tray->connect([self] { if (self) self->toggle(); },
                    [self] { return self ? self->menuEntries() : QList<TrayMenuEntry>(); },
                    [self](TrayMenuEntry::Action action) { if (self) self->choose(action); });
    bindChannel(m_channel, this);
}

StatusItemController::~StatusItemController() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> StatusItemController::handle(MethodCall call) {
    if (call.method == QLatin1String("setUnreadCount")) {
        setUnreadCount(call.arguments);
        co_return QVariant();
    }
    if (call.method == QLatin1String("configure")) {
        configure(call.arguments);
        co_return QVariant();
    }
    throw NotImplementedException(m_channel.name(), call.method);
}

void StatusItemController::setUnreadCount(const QVariant& arguments) {
    const auto map = channelMap(arguments);
    // Arguments that are not a map, or a missing or unreadable count, act as 0 and so remove the
    // badge.
    const qint64 count = map ? channelInt(map->value(QStringLiteral("count"))).value_or(0) : 0;
    m_badgeText = unreadBadgeText(count);
    m_tray->setBadgeText(m_badgeText);
}

void StatusItemController::configure(const QVariant& arguments) {
    const auto map = channelMap(arguments);
    // Without a map the screenshot entry and its hot key go away, but the three other labels keep
    // their last text.
    if (!map) {
        m_labelScreenshot.clear();
        m_hotkeyKey = 0;
        m_hotkeyModifiers = 0;
        return;
    }
    const auto replaceLabel = [&](const char* key, QString& label) {
        const auto text = channelString(map->value(QLatin1String(key)));
        if (text && !text->isEmpty()) label = *text;
    };
    replaceLabel("show", m_labelShow);
    replaceLabel("hide", m_labelHide);
    replaceLabel("quit", m_labelQuit);
    // Unlike the labels above, a missing text clears this one, and menuEntries() then leaves the
    // entry out.
    m_labelScreenshot = channelString(map->value(QStringLiteral("screenshot"))).value_or(QString());
    m_hotkeyKey = channelInt(map->value(QStringLiteral("screenshotHotkeyKey"))).value_or(0);
    m_hotkeyModifiers = channelInt(map->value(QStringLiteral("screenshotHotkeyModifiers"))).value_or(0);
}

QList<TrayMenuEntry> StatusItemController::menuEntries() const {
    using Action = TrayMenuEntry::Action;
    QList<TrayMenuEntry> entries;
    entries.append({Action::Toggle, applicationShown() ? m_labelHide : m_labelShow, {}});
    if (!m_labelScreenshot.isEmpty())
        entries.append({Action::Capture, m_labelScreenshot, trayShortcut(m_hotkeyKey, m_hotkeyModifiers)});
    entries.append({Action::Separator, {}, {}});
    entries.append({Action::Quit, m_labelQuit, QKeySequence(QKeySequence::Quit)});
    return entries;
}

void StatusItemController::choose(TrayMenuEntry::Action action) {
    switch (action) {
    case TrayMenuEntry::Action::Toggle: toggle(); break;
    case TrayMenuEntry::Action::Capture:
        if (m_actions.capture) m_actions.capture();
        break;
    case TrayMenuEntry::Action::Quit: m_actions.quit(); break;
    case TrayMenuEntry::Action::Separator: break;
    }
}

bool StatusItemController::applicationShown() const {
    return m_mainWindow && m_mainWindow->isVisible() && !m_mainWindow->isMinimized();
}

void StatusItemController::toggle() {
    if (!m_mainWindow) return;
    if (applicationShown()) {
        if (m_actions.hide)
            m_actions.hide();
        else
            m_mainWindow->hide();
        return;
    }
    // show() alone would leave a minimised window minimised.
    if (m_mainWindow->isMinimized())
        m_mainWindow->showNormal();
    else
        m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

}  // namespace ostrel::host
