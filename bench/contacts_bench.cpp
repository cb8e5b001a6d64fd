// The contacts tab of a user with 5,000 friends: half with Chinese names, a tenth with remarks.
// Measured: the grouping alone (letters and pinyin sort keys for every name, then the sort), the
// column from its creation until the grouped list is painted, one keystroke of searching from the
// text change to the painted result, and scrolling the list end to end (the UI work of each frame,
// median and 99th percentile).
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/features/contacts/logic/contacts_list_state.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

using namespace ostrel;

constexpr int kFriends = 5000;

QList<Friendship> benchFriends() {
    static const QString surnames = QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐");
    static const QString given = QStringLiteral("伟芳娜敏静丽强磊军洋勇艳杰涛明超秀霞平刚桂英华玉兰");
    static const QStringList latin{"Alice", "Bruno", "Chloe", "Dmitri", "Elena", "Farid", "Grace", "Hugo",
                                   "Ines",  "Jonas", "Kira",  "Liam",   "Mona",  "Nils",  "Olga",  "Pavel"};
    QList<Friendship> friends;
    friends.reserve(kFriends);
    for (int i = 0; i < kFriends; ++i) {
        Friendship f;
        f.id = QStringLiteral("usr_%1").arg(i, 5, 10, QLatin1Char('0'));
        if (i % 2 == 0) {
            f.nickname = QString(surnames[(i / 2) % surnames.size()]) + given[(i / 7) % given.size()] +
                         given[(i / 3) % given.size()];
        } else {
            f.nickname = latin[(i / 2) % latin.size()] + QLatin1Char(' ') + QString::number(i);
        }
        if (i % 10 == 3) f.remark = QStringLiteral("Remark %1").arg(i);
        if (i % 4 == 1) f.bio = QStringLiteral("Bio of friend %1").arg(i);
        friends.append(f);
    }
    return friends;
}

void spin(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

struct ContactsWindow {
    explicit ContactsWindow(const QList<Friendship>& friends)
        : container(std::vector<Override>{
              schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(std::make_shared<QtScheduler>())),
              blockedUserIdsProvider.overrideWithValue({}),
              visibleFriendsProvider.overrideWithValue(FriendListState::data(friends)),
              visibleFriendRequestsProvider.overrideWithValue(FriendRequestListState::data({})),
          }) {
        setCurrentUserId(container, QStringLiteral("usr_me"));
    }
    void open() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ContactsPageDesktop(container);
        layout->addWidget(page);
        window.resize(360, 800);
        window.show();
    }
    /// Runs the frame the list asked for, then paints the window as a screen update would.
    void settle() {
        bool laidOut = false;
        const QMetaObject::Connection connection =
            QObject::connect(page->list(), &VirtualList::laidOut, [&laidOut] { laidOut = true; });
        QElapsedTimer bound;
        bound.start();
        while (!laidOut && bound.elapsed() < 1000) QCoreApplication::processEvents();
        QObject::disconnect(connection);
        QCoreApplication::processEvents();
        window.repaint();
    }

    ProviderContainer container;
    QWidget window;
    ContactsPageDesktop* page = nullptr;
};

/// Letters and sort keys for 5,000 display names from a cold cache, and the sort into groups.
void BM_ContactsGrouping(benchmark::State& state) {
    const QList<Friendship> friends = benchFriends();
    qsizetype groups = 0;
    for (auto _ : state) {
        ContactNameKeyCache keys;
        groups = groupContacts(friends, keys).size();
    }
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_ContactsGrouping)->Unit(benchmark::kMillisecond)->Iterations(5);

/// From creating the column until the grouped list's first screen is painted (the keys computed
/// off the UI thread).
void BM_ContactsFirstBuild(benchmark::State& state) {
    const QList<Friendship> friends = benchFriends();
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        ContactsWindow harness(friends);
        harness.open();
        spin([&] { return harness.page->visibleOrder().size() == kFriends; });
        harness.settle();
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        if (harness.page->visibleOrder().size() != kFriends) state.SkipWithError("the list is incomplete");
    }
}
BENCHMARK(BM_ContactsFirstBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

/// One keystroke: the search text grows by a letter ("zh" to "zha"), from the change until the
/// filtered list is painted.
void BM_ContactsSearchKeystroke(benchmark::State& state) {
    const QList<Friendship> friends = benchFriends();
    ContactsWindow harness(friends);
    harness.open();
    spin([&] { return harness.page->visibleOrder().size() == kFriends; });
    harness.settle();
    qsizetype matches = 0;
    for (auto _ : state) {
        harness.page->searchField()->setText(QStringLiteral("zh"));
        harness.settle();
        QElapsedTimer elapsed;
        elapsed.start();
        harness.page->searchField()->setText(QStringLiteral("zha"));
        harness.settle();
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        matches = harness.page->visibleOrder().size();
    }
    state.counters["matches"] = double(matches);
}
BENCHMARK(BM_ContactsSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

/// The grouped list scrolled from top to bottom, 600 px per frame (a fast wheel), each frame
/// timed from the scroll until the window is painted.
void BM_ContactsScroll(benchmark::State& state) {
    const QList<Friendship> friends = benchFriends();
    for (auto _ : state) {
        ContactsWindow harness(friends);
        harness.open();
        spin([&] { return harness.page->visibleOrder().size() == kFriends; });
        harness.settle();
        VirtualList& list = *harness.page->list();
        std::vector<double> frames;
        double total = 0;
        while (list.offset() < list.maxExtent()) {
            QElapsedTimer timer;
            timer.start();
            list.jumpTo(list.offset() + 600);
            harness.settle();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            frames.push_back(seconds * 1e6);
            total += seconds;
        }
        state.SetIterationTime(total);
        state.counters["frames"] = double(frames.size());
        state.counters["median_us"] = bench::percentile(frames, 0.5);
        state.counters["p99_us"] = bench::percentile(frames, 0.99);
    }
}
BENCHMARK(BM_ContactsScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
