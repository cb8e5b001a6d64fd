// What the desktop opens for each kind of resolved QR code: the profile page in a "Details" sheet
// (for an invitation too), the shared agent's preview when one is installed, notices, and web
// links only after the user agreed.
#include "app/core/providers/agent_page_openers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/features/contacts/presentation/qr_navigation_desktop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Plays the system browser. It keeps the addresses it is asked to open and answers with accepts,
// so a test can also act out a system that takes no link.
class QrFakeUrlOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        // The address is noted before the answer is given, so a refused link still shows up in
        // opened. The "no browser took it" case counts on that.
        opened.append(url.toString());
        return accepts;
    }
    QStringList opened;
    bool accepts = true;
};

// Keeps each message with its type in the order of arrival. The widget and the duration are
// dropped, so tests can check what was said but not where or for how long.
class QrRecordingSnacks final : public AppSnackService {
public:
    void showAppSnack(QWidget*, const QString& message, AppSnackType type, std::optional<std::chrono::milliseconds>) override {
        shown.append({message, type});
    }
    QList<std::pair<QString, AppSnackType>> shown;
};


// Collects the shares handed to the preview instead of showing a page, so a test can compare the
// code and the image name that arrived.
class RecordingAgentImageOpener final : public AgentImagePageOpener {
public:
    void openAgentImagePreview(PageContext, AgentImageShare share) override { opened.append(share); }
    QList<AgentImageShare> opened;
};

/// A shown window over the kit's services with fakes for the system browser, the snacks and the
/// pages the navigation opens.
class QrWindow {
public:
    // The members below are built before this body runs, so window and page already exist here.
    // Reduced motion is not tied to this object, which is why the destructor has to switch it off
    // again.
    explicit QrWindow(bool withAgentPreview = false) : m_withAgentPreview(withAgentPreview) {
        motion::setReducedMotion(true);
        (new QVBoxLayout(window.get()))->addWidget(page);
        window->resize(900, 700);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    // The window is torn down by hand so that it goes while reduced motion is still on and while
    // the container and the fakes are still alive.
    ~QrWindow() {
        window.reset();
        motion::setReducedMotion(false);
    }

    // Looks only at the topmost overlay. The result is null when nothing is open and also when the
    // top route holds something other than a DialogFrame.
    DialogFrame* dialog() {
        OverlayRoute* route = OverlayStack::of(page)->top();
        return route ? qobject_cast<DialogFrame*>(route->content()) : nullptr;
    }
    PageContext context() const { return PageContext{page, page}; }

    // Has to stay above container, whose initializer reads it: members are initialized in the
    // order of their declaration.
    bool m_withAgentPreview;
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    // Built from dir and scheduler, so both must be declared first. The temporary directory gives
    // each window a preferences file of its own.
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    std::shared_ptr<QrFakeUrlOpener> opener = std::make_shared<QrFakeUrlOpener>();
    std::shared_ptr<QrRecordingSnacks> snacks = std::make_shared<QrRecordingSnacks>();
    /// The users whose profile was opened, over which page.
    QStringList profiles;
    QList<QWidget*> profileHosts;
    // Records the call and finishes without waiting for anything. The lambda holds this, so a
    // QrWindow must not be copied or moved.
    UserProfileOpener openProfile = [this](PageContext over, QString userId) -> QCoro::Task<void> {
        profiles.append(userId);
        profileHosts.append(over.widget);
        co_return;
    };
    std::shared_ptr<RecordingAgentImageOpener> agentImages = std::make_shared<RecordingAgentImageOpener>();
    // The lambda runs while the object is still being built, so it may use only members declared
    // above this one.
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        // The kit's own snack override is taken out first, which leaves the recording service
        // added below as the one override for that provider.
        std::erase_if(overrides, [](const Override& o) { return o.target() == &appSnackServiceProvider; });
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(systemUrlOpenerProvider.overrideWithValue(std::shared_ptr<SystemUrlOpener>(opener)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        // A null opener is how the tests express that no agent preview is installed. The
        // navigation then answers an agent image with a notice.
        overrides.push_back(agentImagePageBuilderProvider.overrideWithValue(
            m_withAgentPreview ? std::shared_ptr<AgentImagePageOpener>(agentImages) : nullptr));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = makeKitCanvas();
    // Owned by window through the Qt parent, so it needs window to be declared first and the
    // pointer is dead once window has been reset.
    QLabel* page = new QLabel(QStringLiteral("Chat"), window.get());
};

// Both results go through one window, so the lists also prove the order: usr_bee, then usr_cy,
// each over the page that started the navigation.
TEST(QrNavigationDesktop, a_profile_or_an_invitation_opens_the_profile_page) {
    QrWindow w;
    runTask(navigateQrResultDesktop(w.context(), &w.container, w.openProfile, OpenUserProfile{QStringLiteral("usr_bee")}));
    // The friend request is offered on the profile page, not in a form of its own.
    runTask(navigateQrResultDesktop(w.context(), &w.container, w.openProfile, OpenAddContact{QStringLiteral("usr_cy")}));
    EXPECT_EQ(w.profiles, (QStringList{QStringLiteral("usr_bee"), QStringLiteral("usr_cy")}));
    EXPECT_EQ(w.profileHosts, (QList<QWidget*>{w.page, w.page}));
    EXPECT_TRUE(w.snacks->shown.isEmpty());
    EXPECT_EQ(w.dialog(), nullptr);
}

// An empty notice in the table means that no snack is expected. The same image appears twice:
// without a preview it ends in a notice, with one it is opened and nothing is said.
TEST(QrNavigationDesktop, codes_without_a_page_here_give_notices) {
    const OpenAgentImageCreate image{.code = QStringLiteral("c1"), .imageName = QStringLiteral("Helper")};
    struct Case {
        const char* name;
        QrResolveResult result;
        bool agentPreview;
        QString notice;
    } cases[] = {
        {"a desktop sign-in code", ConfirmDesktopLogin{.qrId = QStringLiteral("q1")}, false,
         QStringLiteral("Scan this code with the Ostrel app on your phone.")},
        {"an agent image before its page exists", image, false, QStringLiteral("Unrecognized QR code")},
        {"an agent image", image, true, QString()},
        {"plain words", UnknownPayload{QStringLiteral("hello there")}, false, QStringLiteral("Unrecognized QR code")},
        {"an ftp link", UnknownPayload{QStringLiteral("ftp://files.example/a")}, false, QStringLiteral("Unrecognized QR code")},
        {"a link without a scheme", UnknownPayload{QStringLiteral("example.com")}, false, QStringLiteral("Unrecognized QR code")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh window, so the recorded lists start empty and the counts below
        // belong to this case alone.
        QrWindow w(c.agentPreview);
        runTask(navigateQrResultDesktop(w.context(), &w.container, w.openProfile, c.result));
        EXPECT_EQ(w.snacks->shown.isEmpty() ? QString() : w.snacks->shown.first().first, c.notice);
        EXPECT_EQ(w.dialog(), nullptr);
        EXPECT_TRUE(w.profiles.isEmpty());
        EXPECT_EQ(w.agentImages->opened.size(), c.agentPreview ? 1 : 0);
    }
    // The table only counts how often the preview opened. This run checks that the code and the
    // image name are carried over into the share.
    QrWindow w(true);
    runTask(navigateQrResultDesktop(w.context(), &w.container, w.openProfile, image));
    ASSERT_EQ(w.agentImages->opened.size(), 1);
    EXPECT_EQ(w.agentImages->opened.first().code, QStringLiteral("c1"));
    EXPECT_EQ(w.agentImages->opened.first().imageName, QStringLiteral("Helper"));
}

// The field opened lists what must reach the browser, not what it accepted. It is therefore empty
// after a refusal by the user, but filled when the system turns the link down, and only the notice
// tells that case from success.
TEST(QrNavigationDesktop, a_web_link_opens_only_after_the_user_agrees) {
    enum class Answer { confirm, cancel };
    struct Case {
        const char* name;
        Answer answer;
        bool systemAccepts;
        QStringList opened;
        QString notice;
    } cases[] = {
        {"agreed", Answer::confirm, true, {QStringLiteral("https://site.example/a?b=1")}, {}},
        {"declined", Answer::cancel, true, {}, {}},
        {"no browser took it", Answer::confirm, false, {QStringLiteral("https://site.example/a?b=1")},
         QStringLiteral("Couldn't open the link")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QrWindow w;
        w.opener->accepts = c.systemAccepts;
        // The navigation cannot finish before a button is clicked, so it is started here without
        // waiting for it. The shared outcome tells later when it has ended.
        auto outcome = std::make_shared<detail::TaskOutcome<void>>();
        detail::capture(navigateQrResultDesktop(w.context(), &w.container, w.openProfile,
                                                UnknownPayload{QStringLiteral("  https://site.example/a?b=1 \n")}),
                        outcome);
        // Lets the dialog appear before the test looks for it.
        frames(2);
        DialogFrame* frame = w.dialog();
        ASSERT_TRUE(frame);
        QStringList texts;
        for (QLabel* label : frame->findChildren<QLabel*>()) texts.append(label->text());
        EXPECT_TRUE(texts.contains(QStringLiteral("Open link?")));
        EXPECT_TRUE(texts.contains(QStringLiteral("https://site.example/a?b=1"))) << "shown without the blanks";
        // The buttons are reached by index, 0 to cancel and 1 to confirm, so their number is
        // asserted before either is used.
        const QList<AppButton*> buttons = frame->actions()->buttons();
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_EQ(buttons[1]->text(), QStringLiteral("Open in browser"));
        QTest::mouseClick(buttons[c.answer == Answer::confirm ? 1 : 0], Qt::LeftButton);
        // The opener and the snacks are compared only after the task has ended, because the steps
        // that follow the click may still be running when mouseClick returns.
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_EQ(w.opener->opened, c.opened);
        EXPECT_EQ(w.snacks->shown.isEmpty() ? QString() : w.snacks->shown.first().first, c.notice);
    }
}

/// Answers every text with the agent image whose share address it is.
class ShareAddressResolver final : public QrResolveRepository {
public:
    // The base class can be given null because the resolve below replaces its lookup and uses
    // nothing but its own list.
    ShareAddressResolver() : QrResolveRepository(nullptr) {}
    QCoro::Task<QrResolveResult> resolve(QString content) override {
        resolved.append(content);
        // The answer is c7 whatever was asked, so the opened share alone proves little. The test
        // also has to look at resolved.
        co_return OpenAgentImageCreate{.code = QStringLiteral("c7")};
    }
    QStringList resolved;
};

TEST(QrNavigationDesktop, links_open_the_profile_or_resolve_a_shared_agent_as_a_scan_would) {
    QrWindow w(true);
    auto resolver = std::make_shared<ShareAddressResolver>();
    // A container apart from w.container, with just these three overrides. It shares the recorders
    // of w, so what the links cause can be read from w.
    ProviderContainer scoped(
        {qrResolveRepositoryProvider.overrideWithValue(std::shared_ptr<QrResolveRepository>(resolver)),
         agentImagePageBuilderProvider.overrideWithValue(std::shared_ptr<AgentImagePageOpener>(w.agentImages)),
         appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(w.snacks))});
    // The page context is passed as a function that asks w when it is called, so w and scoped must
    // outlive targets.
    const std::shared_ptr<DeepLinkTargets> targets =
        makeContactsDeepLinkTargets(&scoped, [&w] { return w.context(); }, w.openProfile);

    // This call is not run to its end as openSharedAgent is below, so the test waits until the
    // profile has been recorded.
    targets->openAddContact(QStringLiteral("usr_bee"));
    EXPECT_TRUE(waitUntil([&] { return !w.profiles.isEmpty(); }));
    EXPECT_EQ(w.profiles, QStringList{QStringLiteral("usr_bee")});

    runTask(targets->openSharedAgent(QStringLiteral("c7")));
    ASSERT_EQ(resolver->resolved.size(), 1);
    // Only the end of the address is compared, which leaves the host open. The code c7 must become
    // a text ending in "/ostrel/share?code=c7" before it is resolved.
    EXPECT_TRUE(resolver->resolved.first().endsWith(QStringLiteral("/ostrel/share?code=c7"))) << "the code's share address";
    ASSERT_EQ(w.agentImages->opened.size(), 1);
    EXPECT_EQ(w.agentImages->opened.first().code, QStringLiteral("c7"));
}

}  // namespace
}  // namespace ostrel::test
