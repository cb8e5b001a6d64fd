#include "app/core/network/service_endpoints.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/network/ws/notify_signal_router.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/files/local_file_forwarder.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/web/webview_creation_guard.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/text/sticker_catalog.h"
#include "app/core/text/preview_for_message.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/pending_send_resumer.h"
#include "app/features/chat/logic/send_services.h"
#include "app/framework/async/run_task.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/main/app_entry.h"
#include "app/core/shell/desktop_menu_bar.h"
#include "app/main/kestrin_app.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/db/app_database.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/image_picker_dialog.h"
#include "app/features/auth/presentation/auth_pages.h"
#include "app/features/auth/presentation/auth_widgets.h"
#include "app/features/auth/presentation/qr_login_page.h"
#include "app/features/contacts/logic/qr_navigation.h"
#include "app/framework/widgets/nested_navigator.h"
#include "host/main_window.h"
#include "service/accounts/dev_accounts.h"
#include "tests/support/message_capture.h"
#include "tests/support/service_fixture.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

using test::waitUntil;

// Null until runApp has installed the root below the view, which is why the tests poll this
// function before they use its result.
KestrinApp* rootOf(QWidget* engineView) { return engineView->findChild<KestrinApp*>(); }

// The router may not be there yet; an empty path then lets callers keep polling without a null
// check of their own.
QString currentPath(KestrinApp& root) {
    const std::shared_ptr<AppRouter> router = *root.container().read(appRouterProvider);
    return router ? router->currentPath() : QString();
}

/// Every test keeps the secure store in an owner-only file under its temporary roots.
class AppEntryTest : public ::testing::Test {
protected:
    // The variable has to be set before runApp and is removed afterwards, because the environment
    // is shared with the other tests in the process.
    void SetUp() override { qputenv("OSTREL_SECURE_STORE", "file"); }
    void TearDown() override { qunsetenv("OSTREL_SECURE_STORE"); }

    // A view declared inside a test is destroyed before these members, so the app never outlives
    // the bus it was started on or the folders it writes to.
    test::TempRoots roots;
    MethodChannelBus bus;
};

TEST_F(AppEntryTest, the_start_up_runs_its_steps_in_order_and_installs_the_root) {
    // Declared before the view so that the callback, which holds it by reference, can still write
    // to it while the app is being torn down.
    QStringList trace;
    QWidget engineView;
    AppStartOptions options;
    options.recordStep = [&trace](const QString& step) { trace << step; };
    runApp(&engineView, &bus, std::move(options));
    ASSERT_TRUE(waitUntil([&] { return rootOf(&engineView) != nullptr; }));

    // The whole list is compared, so an added, missing or moved step fails the test. The stored
    // language is read ahead of "formattingLocale", and all pre-reads come before "root".
    const QStringList expected{
        "bindings",
        "pointerTracker",
        "imageCache",
        "version",
        "errorReporting",
        "errorHandlers",
        "overrides",
        "preread:localeProvider",
        "preread:themeModeProvider",
        "preread:minimalAvatarProvider",
        "preread:hideDirectAvatarsProvider",
        "preread:avatarToneProvider",
        "preread:glimletChromePrefsProvider",
        "preread:momentAutoCollapseProvider",
        "preread:chatWallpaperProvider",
        "preread:fontScaleProvider",
        "preread:chatColorSchemeProvider",
        "preread:notificationToneProvider",
        "preread:quickReactionsProvider",
        "preread:reactionFrequencyProvider",
        "preread:localAgentsEnabledProvider",
        "preread:localAgentsBoardOrderProvider",
        "preread:addedLocalAgentServicesProvider",
        "preread:localAgentServiceToolsProvider",
        "formattingLocale",
        "systemChrome",
        "root",
        "root built",
    };
    EXPECT_EQ(trace, expected);
    KestrinApp& root = *rootOf(&engineView);
    EXPECT_EQ(root.objectName(), "appRoot");
    // The pre-read states were built before the root: nothing shows a default first.
    EXPECT_TRUE(root.container().exists(themeModeProvider));
    // exists() only asks whether the provider has been built. Using read() here would build it and
    // hide a missing pre-read.
    EXPECT_TRUE(root.container().exists(chatWallpaperProvider));
}

TEST_F(AppEntryTest, the_app_wide_services_start_after_the_first_frame_and_without_one_all_the_same) {
    // The platform's back button reaches the app through a handler the services install.
    const QString back = QStringLiteral("back");
    {
        SCOPED_TRACE("a window shown: after its first frame");
        // Each block has a bus of its own, so a handler installed by the first start cannot
        // satisfy the check of the second.
        MethodChannelBus shownBus;
        host::MainWindow window;
        runApp(window.engineView(), &shownBus);
        ASSERT_TRUE(waitUntil([&] { return rootOf(window.engineView()) != nullptr; }));
        KestrinApp& root = *rootOf(window.engineView());
        window.show();
        EXPECT_TRUE(waitUntil([&] { return shownBus.hasHandler(ChannelSide::App, back); }));
        EXPECT_TRUE(root.listenersStarted());
    }
    {
        SCOPED_TRACE("never painted (started hidden): after the bound");
        MethodChannelBus hiddenBus;
        // This view is never shown and so has no first frame. The services can start here only
        // through the time limit that stands in for it.
        QWidget engineView;
        runApp(&engineView, &hiddenBus);
        ASSERT_TRUE(waitUntil([&] { return rootOf(&engineView) != nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return hiddenBus.hasHandler(ChannelSide::App, back); }));
        EXPECT_TRUE(rootOf(&engineView)->listenersStarted());
    }
}

// Keeps the uncaught errors in the order they arrive and drops everything else, so a test can
// check both how often and in which order they were reported.
class UncaughtRecordingReporting final : public ErrorReporting {
public:
    QCoro::Task<void> start(QString) override { co_return; }
    void captureUncaughtError(const QString& error, const QString&) override { uncaught.append(error); }
    void captureHandledFailure(const QString&, const QList<QPair<QString, QString>>&, const QString&) override {}
    void setUser(const std::optional<QString>&) override {}
    QStringList uncaught;
};

// Two pages register a recovery and one matching failure is reported: only the page added last may
// recover, and the report must still go out.
TEST_F(AppEntryTest, an_uncaught_web_view_cast_failure_recovers_one_page_and_is_still_reported) {
    auto reporting = std::make_shared<UncaughtRecordingReporting>();
    QWidget engineView;
    AppStartOptions options;
    options.errorReporting = reporting;
    runApp(&engineView, &bus, std::move(options));
    ASSERT_TRUE(waitUntil([&] { return rootOf(&engineView) != nullptr; }));

    int olderRecoveries = 0;
    int newerRecoveries = 0;
    // The guard is handed shared pointers, and the same pointer serves later to take an entry out
    // again.
    const auto older = std::make_shared<const std::function<void()>>([&] { ++olderRecoveries; });
    const auto newer = std::make_shared<const std::function<void()>>([&] { ++newerRecoveries; });
    WebViewCreationGuard::instance().add(older);
    WebViewCreationGuard::instance().add(newer);
    const QString castFailure =
        QStringLiteral("ClassCastException: WebSettingsWrapper cannot be cast to ContentSettingsAdapter");
    reportUncaughtError(castFailure);
    // A second, different error shows that recovery depends on the message: if any error triggered
    // it, a recovery count would come out too high.
    reportUncaughtError(QStringLiteral("unrelated failure"));
    // The counters are read after two passes of the event loop, so that recovery work posted by
    // the reports has had its turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(newerRecoveries, 1);
    EXPECT_EQ(olderRecoveries, 0);
    // The start-up may report failures of its own (no session bus here); only these two matter.
    EXPECT_EQ(reporting->uncaught.count(castFailure), 1);
    EXPECT_LT(reporting->uncaught.indexOf(castFailure), reporting->uncaught.indexOf(QStringLiteral("unrelated failure")));
    // The guard lives as long as the process, while this callback refers to a counter on the
    // stack. The recovery that never ran must therefore leave before the test returns.
    WebViewCreationGuard::instance().unregister(older);
}

// A child process starts the app and crashes it, then the parent starts the app on the same
// folders and expects exactly one report. The environment variable tells the two processes apart
// and carries the parent's folder.
TEST_F(AppEntryTest, a_crash_of_the_running_app_is_filed_by_its_next_start) {
    class CrashRecordingReporting final : public ErrorReporting {
    public:
        QCoro::Task<void> start(QString) override { co_return; }
        void captureUncaughtError(const QString&, const QString&) override {}
        void captureHandledFailure(const QString&, const QList<QPair<QString, QString>>&, const QString&) override {}
        void setUser(const std::optional<QString>&) override {}
        void captureFatalSignal(const FatalSignalReport& report) override { crashes.append(report); }
        QList<FatalSignalReport> crashes;
    };
    // The crashing child runs this test anew in a process of its own: it takes the parent's
    // folders, so that the parent's next start finds what the crash left.
    static constexpr char kParentRoots[] = "OSTREL_TEST_PARENT_ROOTS";
    // Only the process that set the variable removes it, whichever way the test body ends.
    struct SharedRoots {
        bool parent = false;
        ~SharedRoots() {
            if (parent) qunsetenv(kParentRoots);
        }
    } shared;
    // Empty in the parent, which then publishes its own folder. In the child it holds the parent's
    // path. The crashing lambda runs only in the child, so the empty value is never used as a base
    // folder.
    const QString parentRoots = qEnvironmentVariable(kParentRoots);
    shared.parent = parentRoots.isEmpty();
    // This has to come before the death test, because the child inherits the environment as it is
    // when it is launched.
    if (shared.parent) qputenv(kParentRoots, roots.path().toUtf8());

    const auto crashRunningApp = [&] {
        // The child's fixture has made temporary folders of its own, and no destructor will run
        // after the crash, so they are removed by hand first.
        QDir(roots.path()).removeRecursively();
        const QDir base(parentRoots);
        // From here on the child's app reads and writes below the parent's folders, where the next
        // start will look for the crash.
        AppPaths::overrideRoots({.support = base.filePath(QStringLiteral("support")),
                                 .cache = base.filePath(QStringLiteral("cache")),
                                 .downloads = base.filePath(QStringLiteral("downloads")),
                                 .temp = base.filePath(QStringLiteral("tmp"))});
        QWidget engineView;
        runApp(&engineView, &bus);
        // The crash must wait for a route as well as for the root, since the report is later
        // expected to name the page that was showing.
        waitUntil([&] { return rootOf(&engineView) != nullptr && !currentPath(*rootOf(&engineView)).isEmpty(); });
        // A core size limit of zero keeps the deliberate crash from leaving a core file.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        *reinterpret_cast<volatile int*>(std::uintptr_t(16)) = 1;
    };
    // In this style the child runs the test binary again from its beginning instead of continuing
    // a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must really die of the signal. Catching it and leaving with an exit code would
    // fail here, so whatever records the crash has to let the signal take effect.
    EXPECT_EXIT(crashRunningApp(), ::testing::KilledBySignal(SIGSEGV), "");

    auto reporting = std::make_shared<CrashRecordingReporting>();
    QWidget engineView;
    AppStartOptions options;
    options.errorReporting = reporting;
    // This is the next start: the parent's folders are the ones the child used, so the crash
    // record is found there.
    runApp(&engineView, &bus, std::move(options));
    ASSERT_TRUE(waitUntil([&] { return rootOf(&engineView) != nullptr; }));
    // Stops the test when the count is wrong, because the next line takes the first element.
    ASSERT_EQ(reporting->crashes.size(), 1);
    const FatalSignalReport& crash = reporting->crashes[0];
    EXPECT_EQ(crash.signalName, QStringLiteral("SIGSEGV"));
    // The child wrote to address 16, which is 0x10 in hexadecimal.
    EXPECT_EQ(crash.address, QStringLiteral("0x10"));
    EXPECT_TRUE(crash.release.startsWith(QStringLiteral("ostrel@"))) << crash.release.toStdString();
    EXPECT_TRUE(crash.route.startsWith(QLatin1Char('/'))) << "the page the crashed run showed";
    EXPECT_FALSE(crash.frames.isEmpty());
    // The record must be gone once it has been reported, or each later start would file the same
    // crash again.
    EXPECT_TRUE(QDir(AppPaths::supportDir()).entryList({QStringLiteral("crash-*")}).isEmpty()) << "filed once";
}

/// Puts Qt's default locale back after a test that moves it: it is process-wide.
class DefaultLocaleGuard {
public:
    ~DefaultLocaleGuard() { QLocale::setDefault(m_saved); }

private:
    // A default-constructed QLocale copies the default of that moment, so the guard has to be
    // declared before a test changes it.
    QLocale m_saved;
};

TEST_F(AppEntryTest, dates_times_and_numbers_follow_the_chosen_language_from_the_start_on) {
    DefaultLocaleGuard guard;
    // Whatever the process had: the start-up replaces it with the stored language's.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QWidget engineView;
    runApp(&engineView, &bus);
    ASSERT_TRUE(waitUntil([&] { return rootOf(&engineView) != nullptr; }));
    LocaleNotifier& language = rootOf(&engineView)->container().read(localeProvider);
    // The temporary folders hold no stored language, so the app has to fall back to the system's.
    ASSERT_EQ(language.state(), LocalePref::system);
    EXPECT_EQ(QLocale().name(), QLocale(intlLocaleFor(language.locale())).name());
    EXPECT_NE(QLocale().language(), QLocale::German);

    // A fixed Thursday, so that the long dates below can spell out the weekday.
    const QDate day(2026, 3, 5);
    // The rows differ in ways that are easy to miss: Spanish swaps the two number separators and
    // has a no-break space inside its afternoon mark, and the two Chinese forms differ by a space
    // before the weekday.
    struct Case {
        LocalePref pref;
        const char* name;
        const char* longDate;
        const char* pm;
        const char* number;
    } cases[] = {
        {LocalePref::es, "es_ES", "jueves, 5 de marzo de 2026", "p.\u00a0m.", "12.345.678,5"},
        {LocalePref::en, "en_US", "Thursday, March 5, 2026", "PM", "12,345,678.5"},
        {LocalePref::ja, "ja_JP", "2026年3月5日木曜日", "午後", "12,345,678.5"},
        {LocalePref::ko, "ko_KR", "2026년 3월 5일 목요일", "오후", "12,345,678.5"},
        {LocalePref::zh, "zh_CN", "2026年3月5日星期四", "下午", "12,345,678.5"},
        {LocalePref::zhHant, "zh_TW", "2026年3月5日 星期四", "下午", "12,345,678.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(localePrefKey(c.pref).toStdString());
        language.setLocale(c.pref);
        // Must be created after setLocale(): a QLocale keeps the default it saw when it was built
        // and does not follow later changes.
        const QLocale formatting;
        EXPECT_EQ(formatting.name(), QString::fromUtf8(c.name));
        EXPECT_EQ(formatting.toString(day, QLocale::LongFormat), QString::fromUtf8(c.longDate));
        EXPECT_EQ(formatting.pmText(), QString::fromUtf8(c.pm));
        EXPECT_EQ(formatting.toString(12345678.5, 'f', 1), QString::fromUtf8(c.number));
    }
    // Returns the app to the system's language; the guard then restores the process default after
    // the view is gone.
    language.setLocale(LocalePref::system);
}

TEST_F(AppEntryTest, a_started_app_knows_its_stickers_and_glimlet_links_when_sending_and_in_previews) {
    QWidget engineView;
    runApp(&engineView, &bus);
    ASSERT_TRUE(waitUntil([&] { return rootOf(&engineView) != nullptr; }));
    ProviderContainer& container = rootOf(&engineView)->container();
    const std::shared_ptr<StickerCatalog> stickers = *container.read(stickerCatalogProvider);
    ASSERT_NE(stickers, nullptr);
    // The token is made by the catalogue itself, so the check is a round trip: what it encodes, it
    // must also recognise as a sticker in the text of a message.
    const QList<Fragment> body{TextFragment{stickers->encodeToken(QStringLiteral("spark"), QStringLiteral("ok"))}};
    EXPECT_TRUE(stickers->matchFragments(body).has_value());
    EXPECT_EQ(previewFromFragments(body), QStringLiteral("[Sticker]"));
    // The host is put together from the configured suffix, so the link counts as a glimlet link in
    // whichever environment the build uses. In the preview only the link is replaced, and the
    // words around it stay.
    const QString glimlet = QStringLiteral("https://app-todo") + Env::glimletHostSuffix() + QStringLiteral("/list");
    EXPECT_EQ(previewFromFragments({TextFragment{QStringLiteral("try ") + glimlet + QStringLiteral(" now")}}),
              QStringLiteral("try [Glimlet] now"));
}

TEST_F(AppEntryTest, the_realtime_sinks_resolve_to_the_live_state_they_stand_for) {
    QWidget engineView;
    runApp(&engineView, &bus);
    ASSERT_TRUE(waitUntil([&] { return rootOf(&engineView) != nullptr; }));
    ProviderContainer& container = rootOf(&engineView)->container();

    // A chat nobody opened gets no timeline from a frame; an open one receives it.
    const QString chatId = QStringLiteral("cnv_sink");
    // The resolver is asked twice. Before the chat is open it returns null and must not create the
    // notifier as a side effect; after the read() below it returns that same notifier.
    const ChatMessageSinkResolver resolve = *container.read(chatMessageSinkResolverProvider);
    EXPECT_EQ(resolve(chatId), nullptr);
    EXPECT_FALSE(container.exists(messageProvider(chatId)));
    MessageNotifier& opened = container.read(messageProvider(chatId));
    // The cast turns the notifier into its sink base before comparing, since a base can sit at a
    // different address within the object.
    EXPECT_EQ(resolve(chatId), static_cast<ChatTimelineSink*>(&opened));
    EXPECT_EQ((*container.read(agentAskSinkProvider))(),
              static_cast<AgentAskInboxSink*>(&container.read(agentAskInboxProvider)));

    // Both sides must be the same repository object, so that messages stored from a frame and
    // messages read by the chat share one source.
    EXPECT_EQ((*container.read(wsMessagePersistenceProvider))(), container.read(chatMessageRepositoryProvider)->get());

    // The invalidator drops both cached values of the conversation.
    container.read(conversationDetailsProvider(chatId));
    // Reading builds the two values first; without that, the checks that they are gone would pass
    // even if nothing were dropped.
    container.read(groupAnnouncementsProvider(chatId));
    (*container.read(conversationInvalidatorProvider))(chatId);
    EXPECT_FALSE(container.exists(conversationDetailsProvider(chatId)));
    EXPECT_FALSE(container.exists(groupAnnouncementsProvider(chatId)));

    // The chat list is the realtime layer's chat-list sink, and the inbound handlers are installed.
    EXPECT_EQ(dynamic_cast<NullChatListInboundSink*>(container.read(chatListInboundSinkProvider)->get()), nullptr);
    EXPECT_NE(dynamic_cast<InboundHandlerInstaller*>(container.read(realtimeHandlerInstallerProvider)->get()), nullptr);
    // The handlers resume the pending sends through what the chat installs, not the no-op default.
    using Resume = void (*)(Ref, WsNotifier&);
    // target() gives a pointer only when the stored callable is exactly this function pointer
    // type. A lambda around the same function would give null and fail the next line.
    const Resume* resume = container.read(pendingSendResumptionProvider)->target<Resume>();
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(*resume, &PendingSendResumer::attach);
    // The image picker is the desktop's file dialog, installed from here below the widgets.
    EXPECT_NE(dynamic_cast<FileDialogImagePicker*>(container.read(imagePickerProvider)->get()), nullptr);
    // A scanned code and an add-contact link lead somewhere instead of only logging.
    EXPECT_NE(container.read(qrImageNavigatorProvider)->get(), nullptr);
    EXPECT_NE(container.read(deepLinkTargetsProvider)->get(), nullptr);
    // "Forward" on a file outside the chat (the Files page, a moment's media) reaches the chat's
    // forwarding instead of doing nothing.
    EXPECT_TRUE(static_cast<bool>(*container.read(localFileForwarderProvider)));

    // A permission request that arrives reaches the list the permission cards and the pending
    // asks read.
    PermissionRequestNotifier* permissions = (*container.read(permissionRequestSinkProvider))();
    // The sink is a plain pointer that may be null, so the test stops here before calling through
    // it.
    ASSERT_NE(permissions, nullptr);
    // The request goes in as the JSON a frame would carry, and the check reads it back through the
    // provider, so both ends must share one notifier.
    permissions->applyRequestFromWire(chatId, JsonValue(Json{{"request_id", "prq_1"}, {"agent_id", "agt_1"}}));
    ASSERT_EQ(container.read(permissionRequestProvider)->size(), 1);
    EXPECT_EQ(container.read(permissionRequestProvider)->front().agentId, "agt_1");

    // The lists' reloaders are installed, never left as empty functions: the realtime layer calls
    // them without asking, so the signals that reach them must go through.
    EXPECT_TRUE(static_cast<bool>(*container.read(friendsReloaderProvider)));
    // The conversion to bool tells whether a std::function holds anything. Calling an empty one
    // throws std::bad_function_call, which the loop below would report.
    EXPECT_TRUE(static_cast<bool>(*container.read(friendRequestsReloaderProvider)));
    EXPECT_TRUE(static_cast<bool>(*container.read(momentsFeedReloaderProvider)));
    const std::shared_ptr<NotifySignalRouter> notifySignals = *container.read(notifySignalRouterProvider);
    for (const char* type : {"friend.added", "friend.request", "moment.comment.created"}) {
        SCOPED_TRACE(type);
        // runTask() waits for the dispatch to finish, so an exception thrown inside the coroutine
        // surfaces in this check.
        EXPECT_NO_THROW(runTask(notifySignals->dispatch(QStringLiteral("usr_other"), QString::fromLatin1(type))));
    }
}

TEST_F(AppEntryTest, ostrel_without_a_stored_session_reaches_the_welcome_route) {
    host::MainWindow window;
    runApp(window.engineView(), &bus);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return rootOf(window.engineView()) != nullptr; }));
    KestrinApp& root = *rootOf(window.engineView());
    // With nothing stored there is no session to restore, and the router has to leave its first
    // route by itself; the test clicks nothing.
    EXPECT_TRUE(waitUntil([&] { return currentPath(root) == "/welcome"; })) << currentPath(root).toStdString();
    test::frames(2);
    EXPECT_FALSE(test::saveSnapshot(window, "entry_signed_out").isEmpty());
}

// Runs the same signed-out start three times. Only the setting "1" turns the trace on: an empty
// value and "0" both have to keep it silent.
TEST_F(AppEntryTest, the_start_up_trace_prints_only_when_asked_and_names_the_first_page_after_the_splash_once) {
    struct Case {
        const char* setting;
        bool printed;
    };
    for (const Case& c : {Case{"1", true}, Case{"", false}, Case{"0", false}}) {
        SCOPED_TRACE(c.setting);
        qputenv("OSTREL_STARTUP_TRACE", c.setting);
        // Capturing starts before runApp and outlives the inner block, so lines printed while the
        // app starts and while it closes are both included.
        test::MessageCapture capture;
        {
            MethodChannelBus caseBus;
            host::MainWindow window;
            runApp(window.engineView(), &caseBus);
            window.show();
            ASSERT_TRUE(waitUntil([&] { return rootOf(window.engineView()) != nullptr; }));
            KestrinApp& root = *rootOf(window.engineView());
            ASSERT_TRUE(waitUntil([&] { return currentPath(root) == "/welcome"; })) << currentPath(root).toStdString();
            // Later paints of the page, and of the window around it, report nothing more.
            test::frames(2);
            // Forces another paint of the whole window; if the first-page line were tied to every
            // paint, its count below would be more than one.
            window.repaint();
            test::frames(2);
        }
        qunsetenv("OSTREL_STARTUP_TRACE");

        const QStringList firstPage = capture.lines().filter(QStringLiteral("[startup] first page"));
        // The filter matches by substring, so this list also holds the first-page lines. It has to
        // be empty when the trace is off.
        const QStringList marks = capture.lines().filter(QStringLiteral("[startup]"));
        if (!c.printed) {
            EXPECT_TRUE(marks.isEmpty()) << marks.join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(firstPage.size(), 1) << capture.text().toStdString();
        const QString& line = firstPage.front();
        EXPECT_TRUE(line.contains(QStringLiteral("\"/welcome\" painted: "))) << line.toStdString();
        // The anchor at the end requires the monotonic time to close the line, as in "(monotonic
        // 123456 us)".
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral(R"re(\(monotonic \d+ us\)$)re")))) << line.toStdString();
        // Matches a line such as "[startup] 12.5 ms root". The end anchor keeps the separate "root
        // built" step from counting as this one.
        EXPECT_FALSE(marks.filter(QRegularExpression(QStringLiteral(R"re(^\[startup\] [\d.]+ ms root$)re"))).isEmpty())
            << marks.join('\n').toStdString();
        // A page without a chat list closes the trace at its first paint: the phases and the
        // longest stall of the loop, each once.
        const QStringList phases = marks.filter(QStringLiteral("[startup] phases: libraries before main "));
        ASSERT_EQ(phases.size(), 1) << marks.join('\n').toStdString();
        EXPECT_TRUE(phases.front().contains(QStringLiteral(" root widget "))) << phases.front().toStdString();
        // The colon right after "stall" matters: it leaves out the line about the stall after the
        // first frame, which is collected separately below.
        const QStringList stall = marks.filter(QStringLiteral("[startup] longest main-thread stall: "));
        ASSERT_EQ(stall.size(), 1) << marks.join('\n').toStdString();
        // The stall after the window's first frame leaves that frame out: it is never the longer.
        const QStringList afterFrame =
            marks.filter(QStringLiteral("[startup] longest main-thread stall after the window's first frame: "));
        ASSERT_EQ(afterFrame.size(), 1) << marks.join('\n').toStdString();
        // Takes the length of the stall out of the line: from ": 41.2 ms, ending 310.5 ms after
        // the process started" it captures 41.2.
        static const QRegularExpression figure(QStringLiteral(R"re(: ([\d.]+) ms, ending [\d.]+ ms after the process started$)re"));
        const QRegularExpressionMatch all = figure.match(stall.front());
        const QRegularExpressionMatch later = figure.match(afterFrame.front());
        // Both have to match, because a failed match gives an empty capture that converts to 0 and
        // would let the comparison pass.
        ASSERT_TRUE(all.hasMatch() && later.hasMatch()) << marks.join('\n').toStdString();
        // Equal values are fine: the longest stall of the whole start may itself come after the
        // first frame.
        EXPECT_LE(later.captured(1).toDouble(), all.captured(1).toDouble());
    }
}

TEST_F(AppEntryTest, ostrel_with_a_stored_session_restores_it_and_reaches_the_chat_list) {
    // Declared before the service, which keeps using it through the pointer passed in the options.
    QtScheduler realTime;
    test::ServiceFixture service(test::ServiceFixture::Options{
        .configure = [](service::ServiceSettings& settings) { settings.fixedSignInCode = QStringLiteral("246810"); },
        .scheduler = &realTime});
    const Override endpoints = serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(service.baseUrl()));

    // An earlier run signed in and left its session behind.
    ASSERT_TRUE(test::leaveStoredSession(service.baseUrl(), QStringLiteral("ada@example.com"), QStringLiteral("246810")));

    host::MainWindow window;
    AppStartOptions options;
    options.extraOverrides.push_back(endpoints);
    runApp(window.engineView(), &bus, std::move(options));
    window.show();
    ASSERT_TRUE(waitUntil([&] { return rootOf(window.engineView()) != nullptr; }));
    KestrinApp& root = *rootOf(window.engineView());
    EXPECT_TRUE(waitUntil([&] { return currentPath(root) == "/chat"; })) << currentPath(root).toStdString();
    // The route alone would not prove a sign-in, so the authentication state is checked too.
    EXPECT_TRUE(root.container().read(authProvider).state().isAuthenticated);
    test::frames(2);
    EXPECT_FALSE(test::saveSnapshot(window, "entry_signed_in").isEmpty());
    // Close the user's database as the app's exit does: a worker left running would still answer
    // its jobs while the test process shuts down.
    if (const DatabaseHandle db = currentDatabase(root.container().read(appDatabaseProvider))) runTask(db->close());
}

/// A signed-out start against the stand-in service, up to the welcome step in the login window.
class SignInEndToEndTest : public AppEntryTest {
protected:
    // The fixed code lets a test type a known number instead of receiving one, and the second
    // setting turns on the development QR sign-in with which a test plays the phone.
    SignInEndToEndTest()
        : service(test::ServiceFixture::Options{.configure =
                                                    [](service::ServiceSettings& settings) {
                                                        settings.fixedSignInCode = QStringLiteral("246810");
                                                        settings.devQrSignIn = true;
                                                    },
                                                .scheduler = &realTime}) {}

    // Returns null as soon as one stage fails, because a fatal assertion cannot be used in a
    // function that returns a value; callers assert on the result. The stages build on each other:
    // root, then route, then the step in the window.
    CredentialPickerStep* start() {
        AppStartOptions options;
        options.extraOverrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(service.baseUrl())));
        runApp(window.engineView(), &bus, std::move(options));
        window.show();
        if (!waitUntil([&] { return rootOf(window.engineView()) != nullptr; })) return nullptr;
        root = rootOf(window.engineView());
        if (!waitUntil([&] { return currentPath(*root) == "/welcome"; })) return nullptr;
        if (!waitUntil([&] { return window.findChild<CredentialPickerStep*>() != nullptr; })) return nullptr;
        test::frames(2);
        // The step is looked up again after the frames, so the caller gets the one that is in the
        // window now.
        return window.findChild<CredentialPickerStep*>();
    }

    template <typename Page>
    Page* topOf(CredentialPickerStep& step) {
        // Filled in by each poll. It stays null while a page of another type is on top, and
        // polling goes on until no transition runs, so that clicks reach a page that has settled.
        Page* page = nullptr;
        waitUntil([&] {
            page = qobject_cast<Page*>(step.navigator()->currentPage());
            return page && !step.navigator()->transition();
        });
        return page;
    }

    // Call it at the end of a test that signed in, while the root still exists. Without an open
    // database it does nothing.
    void closeDatabase() {
        if (const DatabaseHandle db = currentDatabase(root->container().read(appDatabaseProvider))) runTask(db->close());
    }

    // The order is needed: the service is built with a pointer to this scheduler, and the window
    // with the app inside it is destroyed before the service it talks to.
    QtScheduler realTime;
    test::ServiceFixture service;
    host::MainWindow window;
    KestrinApp* root = nullptr;
};

TEST_F(SignInEndToEndTest, a_phone_number_and_its_code_sign_in_and_reach_the_chats) {
    CredentialPickerStep* step = start();
    ASSERT_NE(step, nullptr);
    EXPECT_FALSE(root->menuBar()->isVisible()) << "the menus belong to the signed-in window";
    EXPECT_FALSE(test::saveSnapshot(window, "e2e_welcome").isEmpty());
    // Clicking the row pushes the phone page with a transition, which topOf() waits out before it
    // returns the page.
    QTest::mouseClick(step->findChild<CredentialPickerCard*>()->row(CredentialChoice::phone), Qt::LeftButton);
    PhoneAuthPage* phone = topOf<PhoneAuthPage>(*step);
    ASSERT_NE(phone, nullptr);
    for (const DialCode& code : builtInDialCodes())
        if (code.code == "CN") phone->pickDialCode(code);
    // The digits are typed without spaces and the field groups them as it goes: 13812345678 shows
    // as 138 1234 5678.
    QTest::keyClicks(phone->numberField(), QStringLiteral("13812345678"));
    EXPECT_EQ(phone->numberField()->text(), "138 1234 5678");
    test::frames(2);
    EXPECT_FALSE(test::saveSnapshot(window, "e2e_phone").isEmpty());
    QTest::mouseClick(phone->sendButton(), Qt::LeftButton);

    VerifyCodePage* code = topOf<VerifyCodePage>(*step);
    ASSERT_NE(code, nullptr);
    // The spaces are display only: the credential joins the dial code 86 and the bare digits into
    // +8613812345678.
    EXPECT_EQ(code->credential().value, "+8613812345678");
    test::frames(2);
    EXPECT_FALSE(test::saveSnapshot(window, "e2e_code").isEmpty());
    // No button is pressed afterwards, so entering the last digit must submit the code by itself.
    QTest::keyClicks(code->cells()->field(), QStringLiteral("246810"));
    EXPECT_TRUE(waitUntil([&] { return currentPath(*root) == "/chat"; })) << currentPath(*root).toStdString();
    EXPECT_TRUE(root->container().read(authProvider).state().isAuthenticated);
    // Counterpart of the check at the start of the test: the menus appear once the user is signed
    // in.
    EXPECT_TRUE(root->menuBar()->isVisible());
    closeDatabase();
}

TEST_F(SignInEndToEndTest, a_qr_code_confirmed_on_the_phone_signs_in_and_reaches_the_chats) {
    // The account must exist in the service before the phone can confirm for it. Its id is kept to
    // check who ends up signed in.
    const QString ann = service::createDevUser(service.service(), QStringLiteral("Ann")).userId;
    CredentialPickerStep* step = start();
    ASSERT_NE(step, nullptr);
    QTest::mouseClick(step->scanCorner(), Qt::LeftButton);
    QrLoginPage* qr = topOf<QrLoginPage>(*step);
    ASSERT_NE(qr, nullptr);
    // The code is read from the page's state below, so the test has to wait until the page has
    // fetched one and is waiting for a scan.
    ASSERT_TRUE(waitUntil([&] { return qr->controller()->state().phase == QrLoginPhase::waiting; }));
    test::frames(2);
    EXPECT_FALSE(test::saveSnapshot(window, "e2e_qr_waiting").isEmpty());
    // The QR content is a URL that carries the code in its query, so "code=abc" gives "abc" for
    // the requests that follow.
    const QString code = QUrlQuery(QUrl(*qr->controller()->state().qrContent)).queryItemValue(QStringLiteral("code"));
    // Plays the phone: it posts an action on this code in Ann's name and returns the service's
    // result code, where 0 means success.
    const auto phone = [&](const char* action) {
        return service.post("/v1/dev/qr/" + code + "/" + action, Json{{"user_id", ann}}).code();
    };
    ASSERT_EQ(phone("scan"), 0);
    // The page learns of the scan from the service and not from the test, so the new phase is
    // waited for before confirming.
    ASSERT_TRUE(waitUntil([&] { return qr->controller()->state().phase == QrLoginPhase::scanned; }));
    EXPECT_EQ(qr->hint()->text(), "Scanned. Confirm on your phone.");
    ASSERT_EQ(phone("confirm"), 0);
    EXPECT_TRUE(waitUntil([&] { return currentPath(*root) == "/chat"; })) << currentPath(*root).toStdString();
    // Reaching the chats is not enough: the window must be signed in as the user who confirmed on
    // the phone.
    EXPECT_EQ(root->container().read(authProvider).state().user->id, ann);
    closeDatabase();
}

}  // namespace
}  // namespace ostrel
