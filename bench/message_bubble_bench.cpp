// Message bubbles of the desktop transcript, built and laid out as the transcript builds its rows:
// 1,000 messages of mixed kinds (plain text, long text, Markdown with a table and code, mentions,
// an address, end-to-end encrypted text, stickers, pictures, files, voice clips and attachment
// sets), each built and laid out at 800 px wide, then the same bubbles laid out again at 600 px.
// Offscreen, pixel ratio 1, peers with avatars; pictures are not fetched (no service runs).
#include "app/core/models/user.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/main/app_overrides.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <QElapsedTimer>
#include <QLayout>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using namespace ostrel;

constexpr int kBubbles = 1000;
const QString kBenchChat = QStringLiteral("cnv_bench");

MediaFragment benchMedia(const char* kind, int n) {
    MediaFragment media;
    media.kind = QString::fromLatin1(kind);
    media.url = QStringLiteral("/media/%1-%2").arg(QString::fromLatin1(kind)).arg(n);
    media.name = QStringLiteral("%1-%2.dat").arg(QString::fromLatin1(kind)).arg(n);
    media.size = 1000 + n * 37;
    media.width = 800;
    media.height = 600;
    media.duration = 4000 + n;
    return media;
}

/// The n-th message of the mix: ten kinds in turn, every other one the user's own.
Message benchMessage(int n) {
    Message message;
    message.id = QStringLiteral("m%1").arg(n);
    message.chatId = kBenchChat;
    message.senderId = n % 2 ? QStringLiteral("usr_me") : QStringLiteral("usr_peer");
    message.emittedAt = 1'700'000'000'000 + n * 1000;
    switch (n % 10) {
        case 0: message.fragments = {TextFragment{QStringLiteral("See you at three, message %1.").arg(n)}}; break;
        case 1:
            message.fragments = {TextFragment{QStringLiteral("A longer note that wraps over several lines of the "
                                                             "bubble: what was decided, who does what, and when we "
                                                             "meet again to look at the results. #%1")
                                                  .arg(n)}};
            break;
        case 2:
            message.fragments = {TextFragment{QStringLiteral("**Build %1**\n\n| Target | Time |\n|---|---|\n| App | 12 s |\n"
                                                             "| Tests | 30 s |\n\n```cpp\nint main() { return %1; }\n```")
                                                  .arg(n)}};
            break;
        case 3:
            message.fragments = {TextFragment{QStringLiteral("Could you look at this, ")},
                                 MentionFragment{QStringLiteral("usr_bo"), QStringLiteral("Bo")},
                                 TextFragment{QStringLiteral("? https://example.com/issue/%1").arg(n)}};
            break;
        case 4:
            message.fragments = {TextFragment{QStringLiteral("Encrypted words number %1").arg(n)}};
            message.metadata = JsonValue(Json{{"e2ee_encrypted", true}});
            break;
        case 5: message.fragments = {TextFragment{QStringLiteral("[vask:spark.hi]")}}; break;
        case 6: message.fragments = {benchMedia("image", n)}; break;
        case 7: message.fragments = {benchMedia("file", n)}; break;
        case 8: message.fragments = {benchMedia("audio", n)}; break;
        default:
            message.fragments = {TextFragment{QStringLiteral("the set")}, benchMedia("image", n),
                                 benchMedia("image", n + 1), benchMedia("file", n)};
            break;
    }
    return message;
}

struct BubbleBench {
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, deps);
        }));
        overrides.push_back(userProfileProvider.overrideWith([](Ref, QString id) -> QCoro::Task<UserProfile> {
            co_return UserProfile{.id = id, .nickname = QStringLiteral("Ann")};
        }));
        return overrides;
    }()};
    BubbleBench() { container.set(currentUserIdProvider, QStringLiteral("usr_me")); }
    ~BubbleBench() { container.dispose(); }
};

/// Lays `bubble` out at `width`, as a list row would: the height for that width, then the
/// geometry of everything inside (the bubble is shown, so the resize lays it out at once).
void layOutAt(QWidget& bubble, int width) {
    bubble.resize(width, bubble.heightForWidth(width));
    for (QWidget* row : bubble.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QCoreApplication::sendPostedEvents(row, QEvent::LayoutRequest);
}

void BM_BuildAndLayOutMixedBubbles(benchmark::State& state) {
    BubbleBench bench;
    // The rows live in a shown window, as the transcript's visible rows do.
    QWidget host;
    host.resize(800, 600);
    host.show();
    std::vector<double> build;
    std::vector<double> relayout;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QWidget>> bubbles;
        bubbles.reserve(kBubbles);
        build.clear();
        relayout.clear();
        QElapsedTimer timer;
        for (int n = 0; n < kBubbles; ++n) {
            timer.start();
            auto bubble = std::make_unique<DesktopMessageBubble>(
                bench.container, DesktopMessageBubbleOptions{.message = benchMessage(n), .isMine = n % 2 == 1}, &host);
            bubble->show();
            layOutAt(*bubble, 800);
            build.push_back(double(timer.nsecsElapsed()) / 1e6);
            bubbles.push_back(std::move(bubble));
        }
        for (auto& bubble : bubbles) {
            timer.start();
            layOutAt(*bubble, 600);
            relayout.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        state.PauseTiming();
        bubbles.clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const auto mean = [](const std::vector<double>& samples) {
        double sum = 0;
        for (double s : samples) sum += s;
        return samples.empty() ? 0 : sum / double(samples.size());
    };
    state.counters["build_800_mean_ms"] = mean(build);
    state.counters["build_800_p99_ms"] = bench::percentile(build, 0.99);
    state.counters["relayout_600_mean_ms"] = mean(relayout);
    state.counters["relayout_600_p99_ms"] = bench::percentile(relayout, 0.99);
}
BENCHMARK(BM_BuildAndLayOutMixedBubbles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
