#include "host/host_start.h"

#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "app/core/network/service_endpoints.h"
#include "app/main/app_entry.h"
#include "app/main/startup_trace.h"
#include "host/app_links.h"
#include "host/channels/glimlet_channel.h"
#include "host/channels/host_channels.h"
#include "host/channels/mini_browser_channel.h"
#include "host/main_window.h"
#include "host/url_scheme_registration.h"

#include <QApplication>
#include <QDebug>

namespace ostrel::host {

int runHostApplication(int argc, char** argv, const HostStartOptions& options) {
    ostrel::traceStartup(QStringLiteral("main"));
    // No Qt::AA_ShareOpenGLContexts here, though Qt WebEngine asks for it before the application
    // object: it makes a global OpenGL context at every start. The mini browser plug-in makes that
    // context itself when it is first opened.
    QApplication application(argc, argv);
    ostrel::traceStartup(QStringLiteral("application"));
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationVersion(options.version);
    // Closing windows never ends the application (the main window hides); quitting is explicit.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a later start hands its URLs to the running one and ends.
    const QStringList urls = openedUrls(QApplication::arguments());
    SingleInstance instance;
    if (instance.handOff(urls)) return 0;
    instance.listen();
    registerUrlScheme(QApplication::applicationFilePath());

    MethodChannelBus bus;
    MainWindow window;
    const auto channels = registerHostChannels(bus, window);
    // Kept apart from the other channels: these two are on Qt WebEngine, in a plug-in opened by the
    // first call that needs it, once for both. Pages the mini browser renders reach public addresses
    // only.
    const auto webEngine = std::make_shared<WebEnginePluginLoader>(miniBrowserPluginPath());
    const auto scheduler = std::make_shared<QtScheduler>();
    MiniBrowserChannel miniBrowser(bus, webEngine, {.scheduler = scheduler, .policy = std::make_shared<PublicFetchPolicy>()});
    GlimletChannel glimlets(bus, webEngine, {.cookieDomain = Env::glimletHostSuffix(), .scheduler = scheduler});
    AppStartOptions start;
    start.extraOverrides = options.extraOverrides;
    runApp(window.engineView(), &bus, std::move(start));
    openAppLinks(*channels, instance, urls);
    window.show();
    ostrel::traceStartup(QStringLiteral("window shown"));
    qInfo().noquote() << "[ostrel] started" << QApplication::applicationVersion();
    if (options.started) options.started(window);
    return application.exec();
}

}  // namespace ostrel::host
