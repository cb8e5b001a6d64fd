/*
 * Checks the decisions made when the app starts or resumes and the navigation helpers used inside
 * modal sheets. Resume decisions and avatar selection are plain functions, tested with tables and
 * lists. The splash tests run the whole bootstrap against a scripted session on fake time, then
 * compare the recorded route and the time taken. The modal test swaps in a fake navigator, sheet
 * service and scope lookup, and uses a gate to stop halfway through a push so that the borrowed
 * title and actions can be seen before they are put back.
 */
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/router/resume_actions.h"
#include "app/core/router/startup_routing.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

TEST(ResumeActionsTest, decisions_follow_the_connection_and_the_last_mark) {
    constexpr qint64 now = 1'000'000;
    struct Case {
        WsConnStatus status;
        bool activeChat;
        std::optional<qint64> lastMark;
        ResumeActions expected;
    };
    // In these rows the first flag is set for disconnected, reconnecting and authFailed, the
    // second always, and the third whenever the status is not connected. The fourth needs a
    // connected status, an active chat and a last mark that is missing or at least 1000 old: now -
    // 900 leaves it off, now - 1000 turns it on.
    const Case cases[] = {
        {WsConnStatus::connected, false, std::nullopt, {false, true, false, false}},
        {WsConnStatus::connected, true, std::nullopt, {false, true, false, true}},
        {WsConnStatus::connecting, false, std::nullopt, {false, true, true, false}},
        {WsConnStatus::handshaking, false, std::nullopt, {false, true, true, false}},
        {WsConnStatus::disconnected, false, std::nullopt, {true, true, true, false}},
        {WsConnStatus::reconnecting, false, std::nullopt, {true, true, true, false}},
        {WsConnStatus::authFailed, false, std::nullopt, {true, true, true, false}},
        {WsConnStatus::connected, true, now - 900, {false, true, false, false}},
        {WsConnStatus::connected, true, now - 1000, {false, true, false, true}},
        {WsConnStatus::connected, false, now - 5000, {false, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << toString(c.status).toStdString() << " active " << c.activeChat);
        EXPECT_EQ(decideResumeActions(c.activeChat, c.lastMark, now, c.status), c.expected);
    }
}

/// A session whose restores answer as scripted, optionally after a delay on fake time.
class ScriptedSession final : public SplashSession {
public:
    explicit ScriptedSession(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    // Answering false sends the splash on to restoreAuth(). Answering true leaves `authenticated`
    // untouched, so the route after a local restore rests on this result and not on
    // isAuthenticated().
    QCoro::Task<bool> restoreAuthLocal() override { co_return localSession; }
    QCoro::Task<void> restoreAuth() override {
        // With no delay the sleep is skipped, so the restore finishes without needing fake time to
        // move.
        if (restoreDelay.count() > 0) co_await m_scheduler->sleep(restoreDelay);
        // Thrown after the delay and before `authenticated` is assigned, so a failed restore takes
        // its time and leaves the session signed out.
        if (restoreFails) throw AppException("offline");
        authenticated = remoteSession;
    }
    void refreshUserInBackground() override { ++refreshes; }
    bool isAuthenticated() const override { return authenticated; }

    bool localSession = false;
    bool remoteSession = false;
    bool restoreFails = false;
    bool authenticated = false;
    std::chrono::milliseconds restoreDelay{0};
    int refreshes = 0;

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

class SplashTest : public ::testing::Test {
protected:
    SplashTest() {
        // The members declared below are already initialised when this body runs. The database
        // handle is default-constructed, so these tests have no cached chats to warm up.
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(scheduler), splashSessionProvider.overrideWithValue(session),
            appRouterProvider.overrideWithValue(router),
            appDatabaseProvider.overrideWithValue(DatabaseHandle())});
    }
    // Returns the fake milliseconds that passed between the start of the splash and its end.
    qint64 runSplash() {
        const qint64 start = fake->clock().nowMs();
        runTaskOnFakeTime(runSplashBootstrapAndRoute(*container, PageContext{nullptr, &pageObject}), *fake);
        return fake->clock().nowMs() - start;
    }

    std::shared_ptr<FakeScheduler> fake = std::make_shared<FakeScheduler>();
    // The same object as `fake`, typed as the interface for the provider and the session. It has
    // to be declared after `fake` and before `session`.
    std::shared_ptr<Scheduler> scheduler = fake;
    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>(scheduler);
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    QObject pageObject;
    // Declared last so that it is destroyed first, while the page object and the fakes still
    // exist.
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(SplashTest, routes_by_how_the_session_was_restored) {
    struct Case {
        const char* name;
        bool local;
        bool remote;
        bool fails;
        std::chrono::milliseconds delay;
        QString route;
        qint64 minMs;
        qint64 maxMs;
        int refreshes;
    };
    // The minimum and maximum are equal, so each time is exact. A restore of 200 ms is padded by
    // 1300 to reach 1500, and a failed one of 100 ms by 1400. A restore of 4000 ms is already past
    // the minimum and adds nothing.
    const Case cases[] = {
        {"a local restore routes at once", true, false, false, {}, "/chat", 0, 0, 1},
        {"a quick service restore still shows the splash 1.5 s", false, true, false, std::chrono::milliseconds(200),
         "/chat", 1500, 1500, 0},
        {"a failed restore routes to welcome after 1.5 s", false, false, true, std::chrono::milliseconds(100),
         "/welcome", 1500, 1500, 0},
        {"a slow restore does not wait any longer", false, true, false, std::chrono::milliseconds(4000), "/chat", 4000,
         4000, 0},
    };
    for (const Case& c : cases) {
        // The container holds on to the same session object, so the session is reset by assignment
        // and not replaced. That also clears `authenticated` and the refresh count from the
        // previous case.
        SCOPED_TRACE(c.name);
        *session = ScriptedSession(scheduler);
        session->localSession = c.local;
        session->remoteSession = c.remote;
        session->restoreFails = c.fails;
        session->restoreDelay = c.delay;
        // The router is shared by all cases too, and would otherwise still hold the earlier
        // routes.
        router->locations.clear();
        const qint64 took = runSplash();
        EXPECT_EQ(router->locations, QStringList{c.route});
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        // Only the local restore asks for a background refresh. The other cases have just been
        // through restoreAuth().
        EXPECT_EQ(session->refreshes, c.refreshes);
    }
}

TEST_F(SplashTest, a_page_that_went_away_is_not_routed) {
    // Keeps the splash suspended long enough for the page to be destroyed in the middle of it.
    session->restoreDelay = std::chrono::milliseconds(300);
    auto page = std::make_unique<QObject>();
    // The splash is already waiting in restoreAuth() when the page is deleted on the next line, so
    // it has to notice the loss after it resumes.
    auto task = runSplashBootstrapAndRoute(*container, PageContext{nullptr, page.get()});
    page.reset();
    runTaskOnFakeTime(std::move(task), *fake);
    EXPECT_TRUE(router->locations.isEmpty());
}

TEST(SplashWarmUpTest, warms_each_avatar_once_and_at_most_twenty) {
    QList<Chat> shared;
    for (int i = 0; i < 30; ++i) {
        Chat chat;
        chat.id = QStringLiteral("c%1").arg(i);
        if (i % 2) {
            chat.type = "group";
            chat.avatarUrl = QStringLiteral("https://a/%1").arg(i % 5);
        } else {
            chat.peer = ChatPeer{};
            chat.peer->avatarUrl = QStringLiteral("https://a/%1").arg(i % 5);
        }
        shared.push_back(chat);
    }
    // A chat without an avatar at the very front must add no entry: the count stays at five and
    // does not become six.
    Chat noAvatar;
    noAvatar.type = "group";
    shared.insert(0, noAvatar);
    EXPECT_EQ(splashWarmUpAvatarUrls(shared).size(), 5);

    QList<Chat> distinct;
    for (int i = 0; i < 40; ++i) {
        Chat chat;
        chat.type = "group";
        chat.avatarUrl = QStringLiteral("https://b/%1").arg(i);
        distinct.push_back(chat);
    }
    const QStringList urls = splashWarmUpAvatarUrls(distinct);
    // Asserted, because front() and back() below need a list that is not empty.
    ASSERT_EQ(urls.size(), 20);
    EXPECT_EQ(urls.front(), "https://b/0");
    EXPECT_EQ(urls.back(), "https://b/19");
}

/// The navigation stacks of one window: a root stack and, inside a sheet, the sheet's stack.
class FakeNavigator final : public PageNavigator {
public:
    QCoro::Task<QVariant> pushOnRoot(QWidget*, QWidget*) override {
        rootPushes++;
        co_return QVariant(QStringLiteral("root result"));
    }
    QCoro::Task<QVariant> pushOnNearest(QWidget*, QWidget*) override {
        // Captured before the wait, so the test can read the title that was in force while the
        // sub-page was open.
        titleWhilePushed = scope ? scope->title() : QString();
        // Holds the push open until the test releases the gate, as if the user were still on the
        // sub-page.
        co_await gate;
        co_return QVariant(QStringLiteral("sub result"));
    }
    // A depth of 1 is the sheet's first page, which has nothing beneath it to return to inside the
    // sheet.
    bool nearestCanPop(QWidget*) const override { return sheetDepth > 1; }
    void popNearest(QWidget*, const QVariant&) override { --sheetDepth; }
    void popRoot(QWidget*, const QVariant&) override { ++rootPops; }

    int rootPushes = 0;
    int rootPops = 0;
    int sheetDepth = 1;
    Gate gate;
    QString titleWhilePushed;
    DesktopModalScope* scope = nullptr;
};

class FakeScope final : public DesktopModalScope {
public:
    QString title() const override { return m_title; }
    void setTitle(const QString& title) override { m_title = title; }
    QList<QObject*> headerActions() const override { return m_actions; }
    void setHeaderActions(QList<QObject*> actions) override { m_actions = std::move(actions); }
    QString m_title = "Settings";
    // A marker that points at no object. The test only counts it, so nothing may dereference it.
    QList<QObject*> m_actions{reinterpret_cast<QObject*>(0x1)};
};

// Answers the same for any widget. A null scope means that the caller is not inside a sheet.
class FakeScopeLookup final : public DesktopModalScopeLookup {
public:
    DesktopModalScope* of(QWidget*) const override { return scope; }
    DesktopModalScope* scope = nullptr;
};

TEST(ModalNavigationTest, sub_pages_borrow_the_sheet_chrome_and_pops_close_the_innermost_page) {
    auto navigator = std::make_shared<FakeNavigator>();
    auto sheets = std::make_shared<fakes::FakeDesktopModalSheetService>();
    auto lookup = std::make_shared<FakeScopeLookup>();
    ProviderContainer container({pageNavigatorProvider.overrideWithValue(navigator),
                                 desktopModalSheetServiceProvider.overrideWithValue(sheets),
                                 desktopModalScopeLookupProvider.overrideWithValue(lookup)});
    QObject pageObject;
    const PageContext page{nullptr, &pageObject};

    // The value the fake sheet closes with, which the push should pass on as its own result.
    sheets->closeValue = QStringLiteral("sheet result");
    EXPECT_EQ(runTask(pushModalSubPage(container, page, nullptr, "Outside")), QVariant("sheet result"));
    EXPECT_EQ(sheets->titles, QStringList{"Outside"}) << "outside a sheet a new sheet opens";

    FakeScope scope;
    lookup->scope = &scope;
    navigator->scope = &scope;
    // Runs as far as the closed gate, so the expectations that follow see the sheet while the
    // sub-page is open.
    auto pushing = pushModalSubPage(container, page, nullptr, "Details");
    EXPECT_EQ(navigator->titleWhilePushed, "Details");
    EXPECT_TRUE(scope.headerActions().isEmpty());
    navigator->gate.release();
    EXPECT_EQ(runTask(std::move(pushing)), QVariant("sub result"));
    // Once the push has finished, the sheet has its own title and its one header action back.
    EXPECT_EQ(scope.title(), "Settings");
    EXPECT_EQ(scope.headerActions().size(), 1);

    // One sub-page above the first page. The first pop takes the depth from 2 to 1; the second
    // finds nothing to pop inside the sheet and goes to the root stack.
    navigator->sheetDepth = 2;
    popModalResult(container, nullptr, {});
    EXPECT_EQ(navigator->sheetDepth, 1) << "a sub-page pops inside the sheet";
    popModalResult(container, nullptr, {});
    EXPECT_EQ(navigator->rootPops, 1) << "the sheet's first page closes the sheet";
    EXPECT_EQ(runTask(pushFullScreen(container, nullptr, nullptr)), QVariant("root result"));
}

}  // namespace
}  // namespace ostrel
