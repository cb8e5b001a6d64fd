/*
 * Forwards the unread count and menu labels to the host's tray. Both methods pack their values
 * into a named map and await one shared helper, which completes quietly without a bus or when the
 * host reports an error or has no handler; other exceptions still reach the caller.
 */
#include "app/core/services/platform/tray_service.h"

#include "app/framework/channels/method_channel.h"

namespace ostrel {
namespace {

// The parameters are taken by value so that the coroutine owns them while it is suspended;
// references to a caller's temporaries could dangle by then.
QCoro::Task<void> send(MethodChannelBus* bus, QString method, QVariantMap arguments) {
    if (!bus) co_return;
    try {
        auto calling = bus->invoke(ChannelSide::App, QStringLiteral("tray"), method, arguments);
        co_await calling;
    } catch (const PlatformException&) {
    } catch (const NotImplementedException&) {
    }
}

}  // namespace

QCoro::Task<void> ChannelTrayService::setUnreadCount(qint64 count) {
    auto sending = send(m_bus, QStringLiteral("setUnreadCount"), {{QStringLiteral("count"), count}});
    co_await sending;
}

QCoro::Task<void> ChannelTrayService::configure(TrayLabels c) {
    // A QVariantMap orders keys by name; the host reads them by name, so the order does not matter.
    auto sending = send(m_bus, QStringLiteral("configure"),
                        {{QStringLiteral("show"), c.show},
                         {QStringLiteral("hide"), c.hide},
                         {QStringLiteral("quit"), c.quit},
                         {QStringLiteral("screenshot"), c.screenshot},
                         {QStringLiteral("screenshotShortcut"), c.screenshotShortcut},
                         {QStringLiteral("screenshotHotkeyKey"), c.screenshotHotkeyKey},
                         {QStringLiteral("screenshotHotkeyModifiers"), c.screenshotHotkeyModifiers}});
    co_await sending;
}

}  // namespace ostrel
