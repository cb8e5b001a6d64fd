/*
 * Supplies the default services of the shell: console error reporting, and window and tray control
 * that go over a method channel bus. The bus provider yields null by default, and the window and
 * tray providers then yield null as well. With a bus present, window calls run through callHost,
 * which turns an unimplemented channel into a debug log line. The remaining providers default to
 * null, so their readers have to test the pointer.
 */
#include "app/core/shell/shell_services.h"

#include "app/framework/channels/method_channel.h"

#include <QDebug>

namespace ostrel {

namespace {

/// Calls one method on a host channel; a host without the channel is only logged.
QCoro::Task<void> callHost(MethodChannelBus* bus, QString channel, QString method, QVariant arguments) {
    // Only NotImplementedException is swallowed, after a log line; another exception from the call
    // reaches whoever awaits the task. The strings and arguments are taken by value so that they
    // live in the coroutine's frame across the await.
    try {
        auto call = bus->invoke(ChannelSide::App, channel, method, arguments);
        co_await call;
    } catch (const NotImplementedException& error) {
        qDebug().noquote() << QStringLiteral("[%1] %2: native channel missing — expected in non-desktop or "
                                             "unit-test contexts.")
                                  .arg(channel, method)
                           << error.message();
    }
}

class ChannelShellWindow final : public ShellWindow {
public:
    // Keeps the bus as a plain pointer without owning it, so the bus must outlive this object and
    // its running calls.
    explicit ChannelShellWindow(MethodChannelBus* bus) : m_bus(bus) {}
    QCoro::Task<void> showMainWindow() override {
        return callHost(m_bus, QStringLiteral("window"), QStringLiteral("showMainWindow"), {});
    }
    QCoro::Task<void> setDarkTitleBar(bool dark) override {
        return callHost(m_bus, QStringLiteral("window"), QStringLiteral("setDarkTitleBar"),
                        QVariantMap{{QStringLiteral("dark"), dark}});
    }

private:
    MethodChannelBus* m_bus;
};


// Shared default for providers that have no implementation of their own here; the template lets
// one function serve each service type.
template <typename T>
std::shared_ptr<T> none(Ref&) {
    return nullptr;
}

}  // namespace

// Finishes without suspending: it only logs the release, so awaiting it costs no trip through the
// event loop.
QCoro::Task<void> ConsoleErrorReporting::start(QString release) {
    qInfo().noquote() << "[error_reporting] not configured; release" << release;
    co_return;
}

// The stack trace goes out as a second warning, left out when empty so that no blank line is
// logged.
void ConsoleErrorReporting::captureUncaughtError(const QString& error, const QString& stackTrace) {
    qWarning().noquote() << "[uncaught]" << error;
    if (!stackTrace.isEmpty()) qWarning().noquote() << stackTrace;
}

// While this is null, shellWindowProvider and trayServiceProvider give null too, instead of
// services that would call through a null bus.
const Provider<MethodChannelBus*> methodChannelBusProvider{QStringLiteral("methodChannelBusProvider"),
                                                           [](Ref&) -> MethodChannelBus* { return nullptr; }};

const Provider<std::shared_ptr<ErrorReporting>> errorReportingProvider{
    QStringLiteral("errorReportingProvider"),
    [](Ref&) -> std::shared_ptr<ErrorReporting> { return std::make_shared<ConsoleErrorReporting>(); }};

const Provider<std::shared_ptr<ShellWindow>> shellWindowProvider{
    QStringLiteral("shellWindowProvider"), [](Ref& ref) -> std::shared_ptr<ShellWindow> {
        MethodChannelBus* bus = *ref.watch(methodChannelBusProvider);
        if (!bus) return nullptr;
        return std::make_shared<ChannelShellWindow>(bus);
    }};

const Provider<std::shared_ptr<TrayService>> trayServiceProvider{
    QStringLiteral("trayServiceProvider"), [](Ref& ref) -> std::shared_ptr<TrayService> {
        MethodChannelBus* bus = *ref.watch(methodChannelBusProvider);
        if (!bus) return nullptr;
        return std::make_shared<ChannelTrayService>(bus);
    }};

const Provider<std::shared_ptr<HarnessAttachments>> harnessAttachmentsProvider{QStringLiteral("harnessAttachmentsProvider"),
                                                                                none<HarnessAttachments>};
const Provider<std::shared_ptr<AppWideService>> pushSetupServiceProvider{QStringLiteral("pushSetupServiceProvider"),
                                                                       none<AppWideService>};
const Provider<std::shared_ptr<AppWideService>> localAgentAutoConnectProvider{
    QStringLiteral("localAgentAutoConnectProvider"), none<AppWideService>};
const Provider<std::shared_ptr<AppWideService>> machineChannelAutoStartProvider{
    QStringLiteral("machineChannelAutoStartProvider"), none<AppWideService>};
const Provider<std::shared_ptr<DeepLinkTargets>> deepLinkTargetsProvider{QStringLiteral("deepLinkTargetsProvider"),
                                                                         none<DeepLinkTargets>};
const Provider<std::shared_ptr<DesktopNotificationTaps>> desktopNotificationTapsProvider{
    QStringLiteral("desktopNotificationTapsProvider"), none<DesktopNotificationTaps>};
const Provider<std::shared_ptr<NativeActionHandlers>> nativeActionHandlersProvider{
    QStringLiteral("nativeActionHandlersProvider"), none<NativeActionHandlers>};

}  // namespace ostrel
