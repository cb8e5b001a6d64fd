/*
 * Supplies the default wiring of the shell's services. Error reporting falls back to the console,
 * and the tray service exists only when a method channel bus is provided. The remaining providers
 * yield null until they are overridden, so code that reads them has to check the pointer before
 * using it.
 */
#include "app/core/services/shell/shell_services.h"

#include "app/framework/channels/method_channel.h"

#include <QDebug>

namespace ostrel {

namespace {

// Fits the builder signature the providers expect, so one template serves each service type that
// has no default.
template <typename T>
std::shared_ptr<T> none(Ref&) {
    return nullptr;
}

}  // namespace

// A fatal signal takes the same path as an uncaught error, with its frames joined one per line as
// the stack trace. With no frames the trace is empty, and the console reporter then prints the
// summary alone.
void ErrorReporting::captureFatalSignal(const FatalSignalReport& report) {
    captureUncaughtError(report.summary(), report.frames.join(QLatin1Char('\n')));
}

// Sends nothing anywhere: it logs the release and completes without suspending.
QCoro::Task<void> ConsoleErrorReporting::start(QString release) {
    qInfo().noquote() << "[error_reporting] not configured; release" << release;
    co_return;
}

void ConsoleErrorReporting::captureUncaughtError(const QString& error, const QString& stackTrace) {
    qWarning().noquote() << "[uncaught]" << error;
    if (!stackTrace.isEmpty()) qWarning().noquote() << stackTrace;
}

void ConsoleErrorReporting::captureHandledFailure(const QString& area, const QList<QPair<QString, QString>>& context,
                                                  const QString& message) {
    // The + binds before <<, so area and message print as one item: area "sync" with message
    // "timeout" gives "[handled] sync: timeout".
    qWarning().noquote() << "[handled]" << area + QStringLiteral(": ") + message;
    // The stream puts a space between items, so the single blank here indents each context line by
    // two.
    for (const auto& [key, value] : context) qWarning().noquote() << " " << key + QStringLiteral(":") << value;
}

// Null by default, which also switches off the tray service below.
const Provider<MethodChannelBus*> methodChannelBusProvider{QStringLiteral("methodChannelBusProvider"),
                                                           [](Ref&) -> MethodChannelBus* { return nullptr; }};

const Provider<std::shared_ptr<ErrorReporting>> errorReportingProvider{
    QStringLiteral("errorReportingProvider"),
    [](Ref&) -> std::shared_ptr<ErrorReporting> { return std::make_shared<ConsoleErrorReporting>(); }};

const Provider<std::shared_ptr<TrayService>> trayServiceProvider{
    QStringLiteral("trayServiceProvider"), [](Ref& ref) -> std::shared_ptr<TrayService> {
        // Watched, not just read, so the tray service is rebuilt when the bus changes.
        MethodChannelBus* bus = *ref.watch(methodChannelBusProvider);
        if (!bus) return nullptr;
        return std::make_shared<ChannelTrayService>(bus);
    }};

// From here on, null means that the feature is not installed; it is not an error.
const Provider<std::shared_ptr<HarnessAttachments>> harnessAttachmentsProvider{QStringLiteral("harnessAttachmentsProvider"),
                                                                                none<HarnessAttachments>};
const Provider<std::shared_ptr<AppWideService>> pushSetupServiceProvider{QStringLiteral("pushSetupServiceProvider"),
                                                                       none<AppWideService>};
// localAgentAutoConnectProvider lives with the local agent runtime, machineChannelAutoStartProvider
// with the machine channel's providers.
const Provider<std::shared_ptr<DeepLinkTargets>> deepLinkTargetsProvider{QStringLiteral("deepLinkTargetsProvider"),
                                                                         none<DeepLinkTargets>};
const Provider<std::shared_ptr<DesktopNotificationTaps>> desktopNotificationTapsProvider{
    QStringLiteral("desktopNotificationTapsProvider"), none<DesktopNotificationTaps>};
const Provider<std::shared_ptr<NativeActionHandlers>> nativeActionHandlersProvider{
    QStringLiteral("nativeActionHandlersProvider"), none<NativeActionHandlers>};
const Provider<std::shared_ptr<SnapActionHandler>> snapActionHandlerProvider{QStringLiteral("snapActionHandlerProvider"),
                                                                             none<SnapActionHandler>};

}  // namespace ostrel
