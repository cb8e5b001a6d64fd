/*
 * Turns window requests into channel calls through one shared helper. Each method picks the
 * channel, the method name, the arguments and the wording of the log line, then completes when the
 * host has answered. The helper absorbs only a missing host side. The title bar setting alone
 * keeps state, to avoid repeated calls.
 */
#include "app/core/services/platform/window_bridge.h"

#include "app/framework/channels/method_channel.h"

#include <QDebug>

namespace ostrel {
namespace {

// The trailing space matters: the log line puts the error text directly after this one.
const QString kNonMacOs = QStringLiteral("expected in non-macOS or unit-test contexts. ");
const QString kNonDesktop = QStringLiteral("expected in non-desktop or unit-test contexts. ");

/// Sends one call; a missing host side writes `label` + ": native channel missing — " + `context`
/// and the error to the debug log.
QCoro::Task<void> send(MethodChannelBus* bus, QString channel, QString method, QVariant arguments, QString label,
                       QString context) {
    try {
        // Throwing here sends a null bus down the same path as an unhandled channel, so both end
        // in the same log line.
        if (!bus) throw NotImplementedException(MethodChannelBus::fullName(channel), method);
        auto calling = bus->invoke(ChannelSide::App, channel, method, arguments);
        co_await calling;
    } catch (const NotImplementedException& e) {
        // For zoom the line starts "[window] zoom: native channel missing — expected in non-macOS
        // or unit-test contexts. ". Passing all three texts to one arg call keeps a "%1" inside
        // one of them from being replaced.
        qDebug().noquote() << QStringLiteral("[window] %1: native channel missing — %2%3\n").arg(label, context,
                                                                                                  QString::fromUtf8(e.what()));
    }
}

}  // namespace

QCoro::Task<void> ChannelWindowService::setNetworkActivity(bool active) {
    // Checked before send, which would log a different message for a null bus.
    if (!m_bus) {
        qDebug().noquote() << "[window] setNetworkActivity: no services binding — expected in tests without a host";
        co_return;
    }
    auto sending = send(m_bus, QStringLiteral("appnap"), active ? QStringLiteral("begin") : QStringLiteral("end"), {},
                        QStringLiteral("setNetworkActivity"), kNonMacOs);
    co_await sending;
}

QCoro::Task<void> ChannelWindowService::zoom() {
    auto sending = send(m_bus, QStringLiteral("window"), QStringLiteral("zoom"), {}, QStringLiteral("zoom"), kNonMacOs);
    co_await sending;
}

QCoro::Task<void> ChannelWindowService::closeKeyWindow() {
    auto sending = send(m_bus, QStringLiteral("window"), QStringLiteral("closeKeyWindow"), {},
                        QStringLiteral("closeKeyWindow"), kNonMacOs);
    co_await sending;
}

QCoro::Task<void> ChannelWindowService::setLoginMode() {
    auto sending = send(m_bus, QStringLiteral("window"), QStringLiteral("setLoginMode"), {},
                        QStringLiteral("setLoginMode"), kNonDesktop);
    co_await sending;
}

QCoro::Task<void> ChannelWindowService::setMainMode() {
    auto sending = send(m_bus, QStringLiteral("window"), QStringLiteral("setMainMode"), {},
                        QStringLiteral("setMainMode"), kNonDesktop);
    co_await sending;
}

QCoro::Task<void> ChannelWindowService::showMainWindow() {
    auto sending = send(m_bus, QStringLiteral("window"), QStringLiteral("showMainWindow"), {},
                        QStringLiteral("showMainWindow"), kNonDesktop);
    co_await sending;
}

QCoro::Task<void> ChannelWindowService::sendEditAction(QString action) {
    // The channel method is "editAction", while the log label names this method and its action,
    // such as "sendEditAction(copy)".
    auto sending = send(m_bus, QStringLiteral("window"), QStringLiteral("editAction"),
                        QVariantMap{{QStringLiteral("action"), action}},
                        QStringLiteral("sendEditAction(%1)").arg(action), kNonMacOs);
    co_await sending;
}

QCoro::Task<void> ChannelWindowService::setDarkTitleBar(bool dark) {
    // The stored value starts empty and an empty optional equals neither bool, so the first call
    // is always sent. Calls with true, true and false send two messages.
    if (m_lastDarkTitleBar == dark) co_return;
    // Recorded before the call is awaited, so a second request for the same value is dropped even
    // while the first is still running.
    m_lastDarkTitleBar = dark;
    auto sending = send(m_bus, QStringLiteral("window"), QStringLiteral("setDarkTitleBar"),
                        QVariantMap{{QStringLiteral("dark"), dark}}, QStringLiteral("setDarkTitleBar"),
                        QStringLiteral("expected before the window runner wires it. "));
    co_await sending;
}

}  // namespace ostrel
