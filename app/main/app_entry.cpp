#include "app/main/app_entry.h"

#include "app/core/providers/avatar_tone_providers.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/reaction_prefs_providers.h"
#include "app/core/services/error_reporting/crash_capture.h"
#include "app/core/services/local_agent/child_process_reaper.h"
#include "app/core/services/error_reporting/local_error_reporting.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/core/services/web/webview_creation_guard.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/stickers/builtin_sticker_catalog.h"
#include "app/core/text/preview_for_message.h"
#include "app/core/theme/desktop_appearance.h"
#include "app/core/theme/system_chrome.h"
#include "app/core/utils/pointer_position.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/uncaught_failure_hook.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/main/app_appearance.h"
#include "app/main/app_overrides.h"
#include "app/main/kestrin_app.h"
#include "app/main/startup_trace.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPixmapCache>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>
#include <mutex>

namespace ostrel {

namespace {

/// 80 MiB, in the kilobytes QPixmapCache counts.
constexpr int kImageCacheLimitKb = 80 * 1024;

std::mutex g_reportingMutex;
std::shared_ptr<ErrorReporting> g_reporting;
std::terminate_handler g_previousTerminate = nullptr;

std::shared_ptr<ErrorReporting> currentReporting() {
    std::lock_guard lock(g_reportingMutex);
    return g_reporting;
}

[[noreturn]] void onTerminate() {
    if (const std::exception_ptr error = std::current_exception())
        reportUncaughtError(describeException(error));
    else
        reportUncaughtError(QStringLiteral("terminate called without an active exception"));
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

/// "ostrel@" + version + "+" + build; the build is the version's fourth number, 0 when it has none.
QString releaseName() {
    const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
    const QString version = parts.mid(0, 3).join(QLatin1Char('.'));
    const QString build = parts.size() > 3 ? parts.at(3) : QStringLiteral("0");
    return QStringLiteral("ostrel@") + (version.isEmpty() ? QStringLiteral("0.0.0") : version) + QLatin1Char('+') + build;
}

/// Builds one pre-read state's notifier from what is stored, so the first frame shows it.
struct PreRead {
    QString name;
    std::function<void(ProviderContainer&)> read;
};

template <typename P>
PreRead preRead(const P& provider) {
    return {provider.name(), [&provider](ProviderContainer& container) { (void)container.read(provider); }};
}

/// In the order the states are read; the locale comes first so every later text is in it.
QList<PreRead> preReads() {
    return {preRead(localeProvider),
            preRead(themeModeProvider),
            preRead(minimalAvatarProvider),
            preRead(hideDirectAvatarsProvider),
            preRead(avatarToneProvider),
            preRead(glimletChromePrefsProvider),
            preRead(momentAutoCollapseProvider),
            preRead(chatWallpaperProvider),
            preRead(fontScaleProvider),
            preRead(chatColorSchemeProvider),
            preRead(notificationToneProvider),
            preRead(quickReactionsProvider),
            preRead(reactionFrequencyProvider),
            preRead(localAgentsEnabledProvider),
            preRead(localAgentsBoardOrderProvider),
            preRead(addedLocalAgentServicesProvider),
            preRead(localAgentServiceToolsProvider)};
}

/// The chat wallpaper starts from the stored entries, with one orphan sweep 10 s later.
Override chatWallpaperOverride() {
    return chatWallpaperProvider.overrideWith([](Ref& ref) {
        const std::shared_ptr<Preferences> preferences = *ref.read(preferencesStoreProvider);
        const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);
        return ChatWallpaperNotifier::createAtStartup(ref, *preferences, *scheduler);
    });
}

void installRoot(QWidget* engineView, KestrinApp* root) {
    auto* layout = qobject_cast<QVBoxLayout*>(engineView->layout());
    if (!layout) {
        layout = new QVBoxLayout(engineView);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(root);
}

QCoro::Task<void> startApp(QPointer<QWidget> engineView, MethodChannelBus* bus, AppStartOptions options) {
    const auto step = [&options](const QString& name) {
        traceStartup(name);
        if (options.recordStep) options.recordStep(name);
    };
    try {
        step(QStringLiteral("bindings"));
        if (!QCoreApplication::instance()) throw AppException(QStringLiteral("no application object"));
        AppPaths::sweepStaleTempDirs();
        // Agent programs and their commands stop acting when the app quits (each child's guard
        // also ends its tree when the app is killed).
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { ChildProcessReaper::endAll(); });

        step(QStringLiteral("pointerTracker"));
        (void)PointerPosition::last();

        step(QStringLiteral("imageCache"));
        QPixmapCache::setCacheLimit(kImageCacheLimitKb);

        step(QStringLiteral("version"));
        const QString release = releaseName();

        step(QStringLiteral("errorReporting"));
        crash_capture::install(AppPaths::supportDir(), release);
        std::shared_ptr<ErrorReporting> reporting =
            options.errorReporting ? options.errorReporting : makeLocalErrorReporting();
        {
            std::lock_guard lock(g_reportingMutex);
            g_reporting = reporting;
        }
        auto starting = reporting->start(release);
        co_await starting;
        // What a crash of an earlier run left goes through the same filter as any other report.
        crash_capture::ingestPendingReports(AppPaths::supportDir(), *reporting);

        step(QStringLiteral("errorHandlers"));
        if (!g_previousTerminate) g_previousTerminate = std::set_terminate(onTerminate);
        // What fireAndForget catches has nowhere else to go: it is this system's uncaught error.
        setUncaughtFailureHook([](const QString&, std::exception_ptr error) { reportUncaughtError(describeException(error)); });

        // Previews live below the sticker catalogue and the Glimlet links and learn from here which
        // bodies are stickers and which addresses open Glimlets.
        setPreviewRecognizers({.isSticker =
                                   [](const QList<Fragment>& fragments) {
                                       return builtinStickerCatalog()->matchFragments(fragments).has_value();
                                   },
                               .isGlimletUrl = [](const QString& url) { return isGlimletUrl(url); }});

        // This container's notifiers read their stored values when they are built, so the
        // container (with its overrides) exists first and each pre-read builds one notifier.
        step(QStringLiteral("overrides"));
        std::vector<Override> overrides = applicationOverrides(bus);
        overrides.push_back(errorReportingProvider.overrideWithValue(reporting));
        overrides.push_back(chatWallpaperOverride());
        for (Override& sink : realtimeSinkOverrides()) overrides.push_back(std::move(sink));
        for (Override& extra : options.extraOverrides) overrides.push_back(std::move(extra));
        auto container = std::make_unique<ProviderContainer>(std::move(overrides));

        for (const PreRead& state : preReads()) {
            step(QStringLiteral("preread:") + state.name);
            state.read(*container);
        }

        step(QStringLiteral("formattingLocale"));
        applyFormattingLocale(container->read(localeProvider).locale());

        step(QStringLiteral("systemChrome"));
        const ThemeMode mode = container->read(themeModeProvider).state();
        const bool dark = isDarkMode(mode, container->read(desktopAppearanceProvider)->get());
        applySystemChromeForBrightness(dark ? Brightness::dark : Brightness::light);

        step(QStringLiteral("root"));
        if (!engineView) co_return;
        auto* root = new KestrinApp(std::move(container), std::move(options.quit));
        installRoot(engineView, root);
        step(QStringLiteral("root built"));
    } catch (...) {
        // The start-up ends here; the window stays empty and the error goes to reporting.
        reportUncaughtError(describeException(std::current_exception()));
    }
}

}  // namespace

void reportUncaughtError(const QString& error, const QString& stackTrace) {
    try {
        // A page whose web view failed to be created recovers; the error is reported all the same.
        WebViewCreationGuard::instance().maybeRecover(error);
        if (const auto reporting = currentReporting()) {
            reporting->captureUncaughtError(error, stackTrace);
        } else {
            qWarning().noquote() << "[uncaught]" << error;
        }
    } catch (...) {
        qWarning().noquote() << "[uncaught] error reporting failed for:" << error;
    }
}

void runApp(QWidget* engineView, MethodChannelBus* bus) { runApp(engineView, bus, AppStartOptions{}); }

void runApp(QWidget* engineView, MethodChannelBus* bus, AppStartOptions options) {
    fireAndForget(startApp(QPointer<QWidget>(engineView), bus, std::move(options)), QStringLiteral("app.start"));
}

}  // namespace ostrel
