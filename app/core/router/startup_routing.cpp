/*
 * Decides where the splash leads. A stored session is tried first and goes to the chat list after
 * a short avatar warm-up; otherwise the full restore runs, the splash is held for its minimum
 * time, and the sign-in state picks the chat list or the welcome page. The warm-up races a timer,
 * and whichever ends first lets the routine continue. Since the page or the container may go away
 * during a wait, the steps check for that again before using them.
 */
#include "app/core/router/startup_routing.h"

#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/widgets/avatar_warmer.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QSet>
#include <coroutine>
#include <vector>
#include <utility>

namespace ostrel {

namespace {

// Looks the sign-in owner up on each call instead of keeping it. The container is held by bare
// pointer, so a session must not be used after its container is gone, even if someone still shares
// the session.
class AuthSplashSession final : public SplashSession {
public:
    explicit AuthSplashSession(ProviderContainer* container) : m_container(container) {}
    QCoro::Task<bool> restoreAuthLocal() override { return m_container->read(authProvider).restoreAuthLocal(); }
    QCoro::Task<void> restoreAuth() override { return m_container->read(authProvider).restoreAuth(); }
    void refreshUserInBackground() override {
        fireAndForget(m_container->read(authProvider).refreshUser(), QStringLiteral("splash.refresh_user"));
    }
    bool isAuthenticated() const override { return m_container->read(authProvider).state().isAuthenticated; }

private:
    ProviderContainer* m_container;
};

/// The first of "the work finished" and "the time limit passed".
struct Race {
    bool finished = false;
    std::coroutine_handle<> waiter;

    static void finish(const std::shared_ptr<Race>& race) {
        // Both the timer and the warm-up end up here; the later one finds the flag set and
        // returns, so the waiting coroutine is resumed only once.
        if (race->finished) return;
        race->finished = true;
        // The handle is empty when the race ends before anyone waits; the flag alone then tells
        // the awaiter not to suspend. Nothing touches the race after resume, which may run the
        // waiting coroutine to its end and drop its share.
        if (auto waiter = std::exchange(race->waiter, {})) waiter.resume();
    }
};

struct RaceAwaiter {
    Race* race;
    bool await_ready() const { return race->finished; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    void await_resume() const {}
};

// Holds the race by value, because after a timeout this goes on running when warmWithinLimit has
// already returned.
QCoro::Task<void> runThenFinish(QCoro::Task<void> work, std::shared_ptr<Race> race) {
    try {
        co_await std::move(work);
    } catch (...) {
        // The warm-up never fails the start-up.
    }
    Race::finish(race);
}

// Catches per avatar, so one failure does not end the loop that awaits the others.
QCoro::Task<void> warmOne(std::shared_ptr<AvatarWarmer> warmer, QString url) {
    try {
        auto warming = warmer->warm(url);
        co_await std::move(warming);
    } catch (...) {
        // One broken avatar does not matter.
    }
}

/// The newest cached chats the warm-up reads first; as many as the chat list's first screen.
constexpr int kWarmUpRowsFirst = 40;

QCoro::Task<void> warmChatListAvatars(ProviderContainer* container, PageContext page) {
    auto waiting = container->future(appDatabaseProvider);
    const DatabaseHandle db = co_await std::move(waiting);
    if (!db || !page.mounted() || container->isDisposed()) co_return;
    // From here on the work uses its own shares of the cache and the warmer and no longer the
    // container, so the later waits check only the page.
    const std::shared_ptr<ChatListCacheRepository> cache = *container->read(chatListCacheRepositoryProvider);
    const std::shared_ptr<AvatarWarmer> warmer = *container->read(avatarWarmerProvider);
    if (!cache || !warmer) co_return;
    // The avatars come from the newest chats: the index gives those at once, while reading and
    // decoding every cached chat holds the route (and the chat list's own reads queued behind it).
    // Only when the newest rows name too few avatars is the rest read.
    auto loading = cache->loadNewest(kWarmUpRowsFirst, {});
    ChatRows chats = co_await std::move(loading);
    if (!page.mounted()) co_return;
    QStringList urls = splashWarmUpAvatarUrls(chats);
    // Fewer than 40 rows is taken to mean the cache holds no more. So 40 rows with 12 distinct
    // avatars lead to a full read, while 25 rows with 12 do not.
    if (urls.size() < splashWarmUpAvatarCount && chats.size() == kWarmUpRowsFirst) {
        auto loadingAll = cache->loadAll();
        chats = co_await std::move(loadingAll);
        if (!page.mounted()) co_return;
        urls = splashWarmUpAvatarUrls(chats);
    }
    std::vector<QCoro::Task<void>> warming;
    // A QCoro task starts when it is called, so this loop sets all the warm-ups going and they
    // overlap; the next loop only collects them.
    for (const QString& url : urls) warming.push_back(warmOne(warmer, url));
    for (auto& task : warming) co_await std::move(task);
}

/// Waits for the warm-up at most the limit; it keeps running in the background after that.
QCoro::Task<void> warmWithinLimit(ProviderContainer* container, PageContext page, std::shared_ptr<Scheduler> scheduler) {
    auto race = std::make_shared<Race>();
    ScopedTimer limit;
    // Armed before the warm-up starts, because that runs at once up to its first wait and this
    // stretch should count towards the limit.
    limit = scheduler->singleShot(splashWarmUpLimit, [race] { Race::finish(race); });
    fireAndForget(runThenFinish(warmChatListAvatars(container, page), race), QStringLiteral("splash.warm_avatars"));
    // A bare pointer is enough here: this frame keeps its share of the race while it is suspended.
    RaceAwaiter awaiter{race.get()};
    co_await awaiter;
}

void route(ProviderContainer* container, const PageContext& page, const QString& path) {
    // A page that has gone means the user is no longer on the splash, so no navigation is forced;
    // a missing router is passed over silently.
    if (!page.mounted() || container->isDisposed()) return;
    if (auto router = *container->read(appRouterProvider)) router->go(path);
}

}  // namespace

const Provider<std::shared_ptr<SplashSession>> splashSessionProvider{
    QStringLiteral("splashSessionProvider"),
    [](Ref& ref) { return std::shared_ptr<SplashSession>(std::make_shared<AuthSplashSession>(&ref.container())); }};

QStringList splashWarmUpAvatarUrls(const ChatRows& chats) {
    QStringList urls;
    QSet<QString> seen;
    for (const Chat& chat : chats) {
        const QString url = chat.type == QLatin1String("group")
                                ? chat.avatarUrl
                                : (chat.peer ? chat.peer->avatarUrl.value_or(QString()) : QString());
        // A chat that is no group and has no peer yields an empty URL and is skipped here. Chats
        // with the avatars a, b, a give a, b; the repeat does not use up one of the 20 places.
        if (url.isEmpty() || seen.contains(url)) continue;
        seen.insert(url);
        urls.push_back(url);
        if (urls.size() == splashWarmUpAvatarCount) break;
    }
    return urls;
}

QCoro::Task<void> runSplashBootstrapAndRoute(ProviderContainer& container, PageContext page) {
    // The coroutine keeps only this pointer, so the container object must outlive the routine;
    // isDisposed is asked through it after the waits.
    ProviderContainer* owner = &container;
    const std::shared_ptr<SplashSession> session = *owner->read(splashSessionProvider);
    const std::shared_ptr<Scheduler> scheduler = *owner->read(schedulerProvider);
    const std::shared_ptr<const Clock> clock = *owner->read(clockProvider);

    auto restoringLocally = session->restoreAuthLocal();
    const bool restored = co_await std::move(restoringLocally);
    if (owner->isDisposed()) co_return;
    if (restored) {
        if (page.mounted()) {
            auto warming = warmWithinLimit(owner, page, scheduler);
            co_await std::move(warming);
        }
        if (owner->isDisposed()) co_return;
        // Started without waiting, so a slow service does not delay the chat list.
        session->refreshUserInBackground();
        route(owner, page, QStringLiteral("/chat"));
        co_return;
    }

    // Taken after the local attempt, whose time therefore does not count towards the minimum.
    const qint64 startedAt = clock->nowMs();
    try {
        auto restoring = session->restoreAuth();
        co_await std::move(restoring);
    } catch (...) {
        // A failed restore leaves the user signed out: the welcome page follows.
    }
    if (owner->isDisposed()) co_return;
    // Read once, so the warm-up and the final route follow the same answer. It comes from the
    // sign-in state, not from whether the restore threw.
    const bool authenticated = session->isAuthenticated();
    if (authenticated && page.mounted()) {
        auto warming = warmWithinLimit(owner, page, scheduler);
        co_await std::move(warming);
    }
    // Restore and warm-up both count: 400 ms plus 500 ms leaves 600 ms to sleep, while 1700 ms
    // gives -200 and no sleep.
    const qint64 remaining = splashMinimumOnSlowPath.count() - (clock->nowMs() - startedAt);
    if (remaining > 0) {
        auto waiting = scheduler->sleep(std::chrono::milliseconds(remaining));
        co_await std::move(waiting);
    }
    if (owner->isDisposed()) co_return;
    route(owner, page, authenticated ? QStringLiteral("/chat") : QStringLiteral("/welcome"));
}

}  // namespace ostrel
