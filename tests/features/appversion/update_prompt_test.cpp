// The update prompt through its stages with a stand-in updater, the manual and cold-start checks
// with a stand-in version source, the About page's link, and screenshots of every stage.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/chat_color_scheme.h"
#include "app/core/theme/chat_scheme_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/features/appversion/data/app_version_api.h"
#include "app/features/appversion/presentation/update_check.h"
#include "app/features/appversion/presentation/update_prompt.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Answers true, so the prompt takes the address as opened while no browser starts.
struct RecordingOpener final : SystemUrlOpener {
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return true;
    }
};

// Keeps only the message text. The widget, the type and the duration are ignored, so tests can't
// draw conclusions about them.
struct RecordingSnacks final : AppSnackService {
    QStringList messages;
    void showAppSnack(QWidget*, const QString& message, AppSnackType, std::optional<std::chrono::milliseconds>) override {
        messages.append(message);
    }
};

// The base class gets a null pointer because fetch() is replaced here and makes no request.
struct FakeVersionApi final : AppVersionApi {
    FakeVersionApi() : AppVersionApi(nullptr) {}
    /// The "version" object the service answers.
    Json version;
    // The platform of each request, which shows both how often the service was asked and for what.
    QStringList asked;
    QCoro::Task<RemoteAppVersion> fetch(QString platform) override {
        asked.append(platform);
        // Goes through the real parser, so a malformed `version` fails just as an answer from the
        // service would.
        co_return RemoteAppVersion::fromJson(version);
    }
};

/// What the stand-in updater was given and will answer.
struct ScriptedUpdater {
    // Keeps the callbacks of one update, so a test can fire progress and installing itself, at the
    // moment it chooses.
    struct Call {
        CancelToken token;
        std::function<void()> onInstalling;
        UpdateProgress onProgress;
    };
    QList<Call> calls;
    /// Completes the latest call.
    std::optional<DesktopUpdateResult> answer;
};

// Polls every 100 ms of fake time until there is an answer or the call's token is cancelled. It
// moves on only when a test advances the scheduler. The shared pointers are taken by value so that
// they live as long as the suspended task.
QCoro::Task<DesktopUpdateResult> scripted(std::shared_ptr<ScriptedUpdater> updater, std::shared_ptr<Scheduler> scheduler) {
    // The call must already be in the list. The index is fixed here, so a later update does not
    // make this task watch another call's token.
    const int index = int(updater->calls.size()) - 1;
    while (!updater->answer && !updater->calls[index].token.isCancelled()) co_await scheduler->sleep(100ms);
    // An answer that is already set wins over a cancellation.
    if (updater->calls[index].token.isCancelled() && !updater->answer)
        co_return DesktopUpdateResult{DesktopUpdateOutcome::cancelled, std::nullopt};
    const DesktopUpdateResult result = *updater->answer;
    // Used up by one call, so the next update waits for an answer of its own.
    updater->answer.reset();
    co_return result;
}

/// A shown window with the kit and stand-ins for the updater, the address opener, the snacks and
/// the version source, on fake time.
struct PromptWindow {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingSnacks> snacks = std::make_shared<RecordingSnacks>();
    std::shared_ptr<FakeVersionApi> api = std::make_shared<FakeVersionApi>();
    std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
    ProviderContainer container{[this] {
        // The kit's dialogs need no service; the snacks are recorded instead of shown.
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(systemUrlOpenerProvider.overrideWithValue(std::shared_ptr<SystemUrlOpener>(opener)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(appVersionApiProvider.overrideWithValue(std::shared_ptr<AppVersionApi>(api)));
        // The call is recorded before scripted() runs, which looks up the latest entry. The lambda
        // holds its own shared pointers and does not refer back to the window.
        overrides.push_back(desktopUpdateRunnerProvider.overrideWithValue(DesktopUpdateRunner(
            [updater = updater, scheduler = scheduler](CancelToken token, QString, qint64, std::function<void()> installing,
                                                       UpdateProgress progress, qint64) {
                updater->calls.append({token, std::move(installing), std::move(progress)});
                return scripted(updater, scheduler);
            })));
        return overrides;
    }()};
    // Declared after the container, so the widgets can use its providers for as long as they
    // exist.
    std::unique_ptr<QWidget> window = test::makeKitCanvas();
    QLabel* page = new QLabel(QStringLiteral("Chats"), window.get());

    // Reduced motion is a global switch, so the destructor turns it off again for the tests that
    // follow.
    explicit PromptWindow(QSize size = {800, 600}) {
        motion::setReducedMotion(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        test::frames(1);
    }
    // The window goes first, while the container, the scheduler and reduced motion are still in
    // place for anything its widgets do on the way out.
    ~PromptWindow() {
        window.reset();
        motion::setReducedMotion(false);
    }
    OverlayRoute* top() { return OverlayStack::of(page)->top(); }
    // Null when no dialog is open or when the top route shows something other than a DialogFrame.
    DialogFrame* frame() { return top() ? qobject_cast<DialogFrame*>(top()->content()) : nullptr; }
    QStringList buttons() {
        QStringList labels;
        if (DialogFrame* f = frame(); f && f->actions())
            for (AppButton* button : f->actions()->buttons()) labels.append(button->text());
        return labels;
    }
    // A dialog with actions must be open. A label that matches no button clicks nothing, so the
    // failure then shows up in the checks that follow.
    void press(const QString& label) {
        for (AppButton* button : frame()->actions()->buttons())
            if (button->text() == label) QTest::mouseClick(button, Qt::LeftButton);
        test::frames(2);
    }
    // Visibility is asked relative to the frame, so labels hidden by the current stage are left
    // out.
    QStringList shownTexts() {
        QStringList texts;
        if (DialogFrame* f = frame())
            for (QLabel* label : f->findChildren<QLabel*>())
                if (label->isVisibleTo(f)) texts.append(label->text());
        return texts;
    }
    bool shows(const QString& text) { return shownTexts().contains(text); }
};

// Offers build 131, while the tests run as build 120. A minimum of 0 demands nothing. The forced
// cases pass 125, which 120 falls short of.
RemoteAppVersion offered(qint64 minimum = 0) {
    RemoteAppVersion remote;
    remote.versionName = QStringLiteral("2.4.0");
    remote.versionCode = 131;
    remote.minVersionCode = minimum;
    remote.downloadUrl = QStringLiteral("https://downloads.example/ostrel-131.zip");
    remote.description = QStringLiteral("Faster start-up.");
    return remote;
}

TEST(UpdatePromptTest, walks_through_downloading_installing_and_failed_and_drops_late_progress) {
    PromptWindow w;
    const AppLocalizations& texts = activeAppLocalizations();
    // The task ends only when the prompt closes, so it is kept and finished at the end of the
    // test.
    auto showing = showUpdatePrompt(w.page, w.container, false, 120, offered());
    EXPECT_EQ(w.buttons(), (QStringList{texts.appDialogUpdateLater(), texts.appDialogUpdateNow()}));
    w.press(texts.appDialogUpdateNow());
    ASSERT_EQ(w.updater->calls.size(), 1);
    // No progress has arrived yet, so neither the total nor a percentage can be shown.
    EXPECT_TRUE(w.shows(texts.appversionDownloadingUnknownSize()));
    // 30 of 120 is the 25 percent expected below.
    w.updater->calls[0].onProgress(30, 120);
    test::frames(1);
    EXPECT_TRUE(w.shows(texts.appversionDownloadPercent(25)));
    w.updater->calls[0].onInstalling();
    // Would show 50 percent if it were taken. A late report must not turn the installing stage
    // back into downloading.
    w.updater->calls[0].onProgress(60, 120);
    test::frames(1);
    EXPECT_TRUE(w.shows(texts.appversionInstallingBody())) << "progress after installing began is dropped";
    w.updater->answer = DesktopUpdateResult{DesktopUpdateOutcome::failed, DesktopUpdateFailure::verifyFailed};
    w.scheduler->advance(200ms);
    test::frames(2);
    EXPECT_EQ(w.buttons(), (QStringList{texts.appDialogUpdateLater(), texts.appversionUseBrowserDownload()}));
    w.press(texts.appversionUseBrowserDownload());
    // The browser gets the address of the offer itself, and is opened once.
    EXPECT_EQ(w.opener->opened, QList<QUrl>{QUrl(offered().downloadUrl)});
    EXPECT_EQ(w.buttons(), (QStringList{texts.appDialogUpdateLater(), texts.appDialogUpdateNow()}))
        << "the browser fallback returns to the offer";
    w.press(texts.appDialogUpdateLater());
    runTaskOnFakeTime(std::move(showing), *w.scheduler);
}

TEST(UpdatePromptTest, cancelling_returns_to_the_offer_and_a_new_update_gets_a_new_token) {
    PromptWindow w;
    const AppLocalizations& texts = activeAppLocalizations();
    auto showing = showUpdatePrompt(w.page, w.container, true, 120, offered(125));
    EXPECT_EQ(w.buttons(), QStringList{texts.appDialogUpdateNow()}) << "a forced update offers no Later";
    w.press(texts.appDialogUpdateNow());
    w.press(texts.commonCancel());
    w.scheduler->advance(200ms);
    test::frames(2);
    ASSERT_EQ(w.updater->calls.size(), 1);
    EXPECT_TRUE(w.updater->calls[0].token.isCancelled());
    EXPECT_EQ(w.buttons(), QStringList{texts.appDialogUpdateNow()});
    w.press(texts.appDialogUpdateNow());
    ASSERT_EQ(w.updater->calls.size(), 2);
    // If the cancelled token were used again, the second update would end as soon as it began.
    EXPECT_FALSE(w.updater->calls[1].token.isCancelled());
    // Closes the dialog in the middle of the second download, without pressing Cancel. The token
    // must be cancelled all the same.
    w.top()->close();
    runTaskOnFakeTime(std::move(showing), *w.scheduler);
    EXPECT_TRUE(w.updater->calls[1].token.isCancelled()) << "closing the dialog stops the download";
}

TEST(UpdatePromptTest, a_non_eligible_installation_opens_the_browser_and_closes_only_an_optional_prompt) {
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "optional");
        PromptWindow w;
        auto showing = showUpdatePrompt(w.page, w.container, forced, 120, offered(forced ? 125 : 0));
        w.press(activeAppLocalizations().appDialogUpdateNow());
        // The updater declines without an error, so the prompt hands over to the browser without
        // showing the failed stage.
        w.updater->answer = DesktopUpdateResult{DesktopUpdateOutcome::notEligible, std::nullopt};
        w.scheduler->advance(200ms);
        test::frames(2);
        EXPECT_EQ(w.opener->opened.size(), 1);
        // The task can end here only because the prompt closed itself: nothing in this branch
        // closes it.
        if (!forced) {
            runTaskOnFakeTime(std::move(showing), *w.scheduler);
            continue;
        }
        // A forced prompt stays open after the browser was opened, since the old build still may
        // not be used. The test has to close it so that the task can end.
        ASSERT_TRUE(w.top());
        EXPECT_FALSE(w.top()->isClosing());
        w.top()->close();
        runTaskOnFakeTime(std::move(showing), *w.scheduler);
    }
}

TEST(UpdateCheckTest, the_manual_check_answers_every_time_and_the_cold_start_check_only_with_an_offer) {
    // The fourth part is the build number that is compared with version_code: 120 against 120 is
    // up to date, and 131 is newer. The setting is global to the process, so the test clears it at
    // the end.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3.0.120"));
    const AppLocalizations& texts = activeAppLocalizations();
    struct Case {
        const char* name;
        const char* version;
        // The message expected from the manual check. The cold-start check is held to no message
        // in any of the cases.
        std::optional<QString> snack;
        bool prompt;
    };
    // In the second case the code is the text "131". It is not converted to a number, so the check
    // fails instead of offering an update.
    const Case cases[] = {
        {"same build", R"({"version_name":"2.3.0","version_code":120})", texts.appversionUpToDate(), false},
        {"a string version_code", R"({"version_code":"131"})", texts.appversionCheckFailed(), false},
        {"a newer build", R"({"version_name":"2.4.0","version_code":131})", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool manual : {true, false}) {
            PromptWindow w;
            w.api->version = Json::parse(c.version);
            auto checking = manual ? runManualUpdateCheck(w.page, &w.container)
                                   : runColdStartUpdateCheck(w.page, &w.container);
            test::frames(2);
            EXPECT_EQ(w.top() != nullptr, c.prompt);
            // With an offer on screen the check waits for the prompt, so its task could not finish
            // until the prompt is closed.
            if (w.top()) w.top()->close();
            runTaskOnFakeTime(std::move(checking), *w.scheduler);
            EXPECT_EQ(w.snacks->messages, manual && c.snack ? QStringList{*c.snack} : QStringList{})
                << "the cold-start check never shows a message";
            // One request for each check, manual or not, with the label of the platform the test
            // runs on.
            EXPECT_EQ(w.api->asked, QStringList{updatePlatformLabel()});
        }
    }
    QCoreApplication::setApplicationVersion(QString());
}

TEST(UpdateCheckTest, the_link_clears_its_checking_flag_once_the_check_answered) {
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3.0.120"));
    PromptWindow w;
    // Build 1 is older than the running 120, so the check ends in a message and no dialog holds it
    // open.
    w.api->version = Json::parse(R"({"version_code":1})");
    QWidget* link = buildUpdateCheckLink(w.container, w.page);
    link->adjustSize();
    link->show();
    test::frames(1);
    // Found by its object name. The key press is sent to this inner widget, which also shows that
    // the link works from the keyboard.
    auto* surface = link->findChild<QWidget*>(QStringLiteral("updateCheckLinkSurface"));
    ASSERT_TRUE(surface);
    QTest::keyClick(surface, Qt::Key_Space);
    // The check finished at once (an older build): the flag is clear again and the answer shown.
    test::frames(2);
    EXPECT_FALSE(static_cast<UpdateCheckLink*>(link)->checking());
    EXPECT_EQ(w.snacks->messages, QStringList{activeAppLocalizations().appversionUpToDate()});
    QCoreApplication::setApplicationVersion(QString());
}

// The chat colours recolour the chat only: About's link keeps the accent under every scheme that
// gives message links a colour of their own.
TEST(UpdateCheckLinkTest, a_chat_colour_scheme_leaves_the_link_in_the_accent) {
    FakeScheduler scheduler;
    for (const char* id : {"azure", "terracotta", "lotus"}) {
        for (const bool dark : {false, true}) {
            const std::shared_ptr<const AppTheme> base = dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme();
            // Both pointers are used unchecked, so an id added to the list must name a preset that
            // has seeds.
            const ChatColorScheme scheme = ChatColorScheme::derive(QString::fromLatin1(id), *chatSchemePresetById(QString::fromLatin1(id))->seeds);
            const std::shared_ptr<const AppTheme> themed = themeWithChatScheme(base, scheme);
            // Guards the premise: if the scheme left the message links in the accent, the
            // comparisons below would pass without proving anything.
            ASSERT_NE(themed->palette.link, base->palette.accent) << id << " recolours message links";
            // The theme is global and must be set before the link is built. The last line of the
            // test puts the light theme back.
            ThemeContext::instance().setTheme(themed);
            UpdateCheckLink link(scheduler, false, {});
            auto* label = link.findChild<QLabel*>();
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->palette().color(QPalette::WindowText), base->palette.accent) << id << " dark " << dark;
            // The Link role of the shared palette must keep the accent too, not just this widget's
            // label.
            EXPECT_EQ(themed->colors.color(QPalette::Link), base->palette.accent) << id << " dark " << dark;
        }
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
}

TEST(UpdatePromptGalleryTest, gallery_every_stage_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // Applies the look for one round of the loop. It comes before the window, so the window is
        // built in that look and destroyed before the look is undone.
        test::ScopedKitLook scoped(look);
        const QString suffix = QString::fromLatin1(look.suffix);
        PromptWindow w(QSize(640, 520));
        auto showing = showUpdatePrompt(w.page, w.container, false, 120, offered());
        test::frames(2);
        test::saveSnapshot(*w.window, QStringLiteral("update_prompt_offer_") + suffix);
        w.press(activeAppLocalizations().appDialogUpdateNow());
        // 40 MiB of 64 MiB, or 62.5 percent, puts the bar visibly part of the way along.
        w.updater->calls[0].onProgress(40 << 20, 64 << 20);
        test::frames(2);
        test::saveSnapshot(*w.window, QStringLiteral("update_prompt_downloading_") + suffix);
        w.updater->calls[0].onInstalling();
        test::frames(2);
        test::saveSnapshot(*w.window, QStringLiteral("update_prompt_installing_") + suffix);
        // Failure is the last stage photographed, because the prompt stays open on it and still
        // offers its buttons.
        w.updater->answer = DesktopUpdateResult{DesktopUpdateOutcome::failed, DesktopUpdateFailure::verifyFailed};
        w.scheduler->advance(200ms);
        test::frames(2);
        test::saveSnapshot(*w.window, QStringLiteral("update_prompt_failed_") + suffix);
        // Closing ends the prompt's task, which must finish before the window and its scheduler go
        // away at the end of the round.
        w.top()->close();
        runTaskOnFakeTime(std::move(showing), *w.scheduler);

        // A separate canvas for the link, so the prompt's window is not in the picture. The two
        // links differ only in their flag, which puts both states in one image.
        std::unique_ptr<QWidget> canvas = test::makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        column->addWidget(new UpdateCheckLink(*w.scheduler, false, {}));
        column->addWidget(new UpdateCheckLink(*w.scheduler, true, {}));
        test::showAtNaturalSize(*canvas);

        test::frames(2);
        test::saveSnapshot(*canvas, QStringLiteral("update_check_link_") + suffix);
    }
}

}  // namespace
}  // namespace ostrel
