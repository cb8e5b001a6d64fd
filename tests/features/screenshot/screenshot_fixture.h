/*
 * Lets a test seed stored data, drive the feature through a ProviderContainer and then read what
 * was recorded. StoreFixture creates the fakes first and passes them to the container as
 * overrides, so the code under test and the test share the same objects. Data goes in through
 * store() or loadFriends(), passes through the real notifiers, and comes out in the fakes' lists
 * or in the preferences text. Some overrides are factories that read the fixture's flags when the
 * provider is built, so those flags have to be set before that moment.
 */
#pragma once

// The screenshot feature over a container of its own: preferences in a temporary folder, fake
// time, recorded snacks, a host side of the "screenshot" channel that records every call, a
// friend list the test sets, and a downloads folder.
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/screenshot_service.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/downloads/data/download_service.h"
#include "app/features/downloads/logic/download_filter.h"
#include "app/features/downloads/logic/download_kinds.h"
#include "app/features/downloads/logic/download_locate.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/features/screenshot/logic/snap_actions.h"
#include "app/features/screenshot/logic/snap_directives.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fakes/fake_feature_services.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "tests/support/qt_printers.h"
#include <QTemporaryDir>
#include <QWidget>

namespace ostrel::test {

// Both pushes finish at once with an invalid QVariant, so a caller awaiting a page carries on as
// if it had closed without a result. Both pops share one list, which keeps their order but not
// which navigator was meant.
class RecordingNavigator final : public PageNavigator {
public:
    QCoro::Task<QVariant> pushOnRoot(QWidget*, QWidget*) override { co_return QVariant(); }
    QCoro::Task<QVariant> pushOnNearest(QWidget*, QWidget*) override { co_return QVariant(); }
    bool nearestCanPop(QWidget*) const override { return false; }
    void popNearest(QWidget*, const QVariant& result) override { popped.append(result); }
    void popRoot(QWidget*, const QVariant& result) override { popped.append(result); }
    QVariantList popped;
};

/// A router that only knows where it is.
class PathRouter final : public AppRouter {
public:
    QString path = QStringLiteral("/chat");
    void go(const QString& location) override { path = location; }
    void goWithExtra(const QString& location, const QVariant&) override { path = location; }
    // Replaces the path just as go() does. No stack is kept, so pop() leaves the location where it
    // is.
    void push(const QString& location, const QVariant&) override { path = location; }
    bool canPop() const override { return false; }
    void pop() override {}
    QString currentLocation() const override { return path; }
    // Cuts the location at the first question mark, so "/chat?x=1" gives "/chat", while
    // currentLocation() keeps the query.
    QString currentPath() const override { return path.section(QLatin1Char('?'), 0, 0); }
    QStringList stackedPaths() const override { return {currentPath()}; }
    bool hasNavigator() const override { return true; }
    Router* urlRouter() override { return nullptr; }
};

// The handler captures this, so the object has to stay at its address while the bus is in use. It
// reads answer at the time of each call, which lets a test change the reply between two calls.
struct HostSide {
    MethodChannelBus bus;
    QList<MethodCall> calls;
    QVariant answer = true;
    HostSide() {
        bus.setHandler(ChannelSide::Host, QStringLiteral("screenshot"), [this](MethodCall call) -> QCoro::Task<QVariant> {
            calls.append(call);
            co_return answer;
        });
    }
};

class ListedFriends final : public FriendsRepository {
public:
    // The base gets a null pointer, so a test can rely on fetchFriends() alone, which answers from
    // list.
    ListedFriends() : FriendsRepository(nullptr) {}
    QCoro::Task<QList<Friendship>> fetchFriends() override { co_return list; }
    QList<Friendship> list;
};

class RecordingSnacks final : public AppSnackService {
public:
    // The widget and the duration are dropped; the type is kept so a test can tell a confirmation
    // from a failure.
    void showAppSnack(QWidget*, const QString& message, AppSnackType type, std::optional<std::chrono::milliseconds>) override {
        shown.append({message, type});
    }
    QList<std::pair<QString, AppSnackType>> shown;
};

// Writes the caption even when it is empty, which is the form the store writes back, so whole
// arrays can be compared.
inline Json directiveJson(const char* id, const char* name, const char* agent, const char* caption = "") {
    return Json{{"id", id}, {"name", name}, {"agentId", agent}, {"caption", caption}};
}

// Member order matters. The folder and the scheduler come first because later initialisers use
// them, and the container comes after the fakes so that it is destroyed before them. Several
// lambdas capture this, so the fixture must not be moved.
struct StoreFixture {
    QTemporaryDir root;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(root.filePath(QStringLiteral("preferences.json")), *scheduler);
    std::shared_ptr<RecordingSnacks> snacks = std::make_shared<RecordingSnacks>();
    std::shared_ptr<ListedFriends> friends = std::make_shared<ListedFriends>();
    std::shared_ptr<fakes::FakeProfileRepository> profiles = std::make_shared<fakes::FakeProfileRepository>();
    QString downloads = root.filePath(QStringLiteral("Downloads/Ostrel"));
    // The default folder is a callback that looks at downloads when it is called, whereas the
    // temporary folder is fixed here.
    std::shared_ptr<DownloadService> service = std::make_shared<DownloadService>(DownloadService::Dependencies{
        .defaultDir = [this] { return downloads; }, .tempDir = root.filePath(QStringLiteral("cache"))});
    HostSide host;
    std::shared_ptr<fakes::FakeDesktopModalSheetService> sheets = std::make_shared<fakes::FakeDesktopModalSheetService>();
    std::shared_ptr<RecordingNavigator> navigator = std::make_shared<RecordingNavigator>();
    std::shared_ptr<PathRouter> router = std::make_shared<PathRouter>();
    std::unique_ptr<ProviderContainer> container;
    // Read when the profile repository provider is built. Once that has happened, a change shows
    // only after the provider is invalidated.
    bool signedOut = false;
    // Read when the downloads provider is built; if set, the notifier gets no download service at
    // all.
    bool noDownloadsFolder = false;

    StoreFixture() {
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            preferencesStoreProvider.overrideWithValue(preferences),
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
            methodChannelBusProvider.overrideWithValue(&host.bus),
            friendsProvider.overrideWith([this](Ref& ref) {
                return std::make_unique<FriendListNotifier>(ref, friends, nullptr, FriendListNotifier::ProfileExpiry());
            }),
            profileRepositoryProvider.overrideWith([this](Ref&) {
                return signedOut ? std::shared_ptr<ProfileRepository>() : std::shared_ptr<ProfileRepository>(profiles);
            }),
            agentRepositoryProvider.overrideWithValue(std::shared_ptr<AgentRepository>()),
            desktopModalSheetServiceProvider.overrideWithValue(std::shared_ptr<DesktopModalSheetService>(sheets)),
            pageNavigatorProvider.overrideWithValue(std::shared_ptr<PageNavigator>(navigator)),
            appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)),
            downloadServiceProvider.overrideWithValue(service),
            downloadsProvider.overrideWith([this](Ref& ref) {
                if (noDownloadsFolder) return std::make_unique<DownloadsNotifier>(ref);
                return std::make_unique<DownloadsNotifier>(ref, service, scheduler, [](const QString&) {});
            })});
        setCurrentUserId(*container, QStringLiteral("u1"));
    }
    // Writes the preference directly, past the notifier, so it seeds what a later load will read.
    void store(const Json& list) { preferences->setString(kSnapDirectivesKey, dumpJsonString(list)); }
    // Until this runs the friends count as not loaded, which differs from a loaded empty list:
    // pushSnapConfigure filters chips only in the second case.
    void loadFriends(QList<Friendship> list) {
        friends->list = std::move(list);
        runTask(container->read(friendsProvider).load());
    }
    SnapDirectivesNotifier& directives() { return container->read(snapDirectivesProvider); }
    QStringList names() {
        QStringList out;
        for (const SnapDirective& d : directives().state()) out.append(d.name);
        return out;
    }
    // Reads the preference text rather than the notifier's state, so it shows what was really
    // written. Text that does not parse gives a null Json.
    Json stored() const { return parseJson(preferences->getString(kSnapDirectivesKey).value_or(QString()).toUtf8()).value_or(Json()); }
};

// Where a remark is given it wins over the nickname: the tests expect "My helper", not "Helper".
inline Friendship agent(const char* id, const char* nickname, const char* remark = "") {
    return Friendship{.id = id, .nickname = nickname, .type = QStringLiteral("agent"), .remark = remark};
}

}  // namespace ostrel::test
