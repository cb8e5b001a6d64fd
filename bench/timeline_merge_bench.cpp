// One open chat taking a burst of live traffic: 1,000 incoming messages merged into its timeline
// (mapped, de-duplicated by id and kept in time-then-id order), on top of a timeline that already
// holds the newest page. Three arrival patterns: in order, shuffled within a few seconds (as
// interleaved handlers deliver them), and in order with every tenth frame replayed.
#include "app/core/network/ws/envelope.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <algorithm>
#include <random>

namespace {

using namespace ostrel;

const QString kChat = QStringLiteral("cnv_busy");
constexpr int kLive = 1000;
constexpr int kSeeded = 50;

Envelope incoming(int i) {
    Json json = {{"event", "message.send"},
                 {"emitted_at", 1767225600000 + qint64(i) * 250},
                 {"chat_id", kChat},
                 {"chat_type", "group"},
                 {"to", {{"id", kChat}, {"type", "group"}}},
                 {"sender", {{"id", i % 3 ? "usr_peer" : "usr_other"}, {"type", "user"}}},
                 {"payload",
                  {{"message_id", QStringLiteral("msg-%1").arg(i, 6, 10, QLatin1Char('0'))},
                   {"message",
                    {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", QStringLiteral("live message %1").arg(i)}}})}}}}}}}};
    return Envelope::fromJson(json);
}

enum class Arrival { inOrder, shuffled, replayed };

QList<Envelope> burst(Arrival arrival) {
    QList<Envelope> frames;
    for (int i = 0; i < kLive; ++i) {
        frames.push_back(incoming(kSeeded + i));
        if (arrival == Arrival::replayed && i % 10 == 9) frames.push_back(incoming(kSeeded + i - 5));
    }
    if (arrival == Arrival::shuffled) {
        // Out of order only locally: blocks of 20 (five seconds of traffic) shuffled inside.
        std::mt19937 random(7);
        for (qsizetype at = 0; at < frames.size(); at += 20)
            std::shuffle(frames.begin() + at, frames.begin() + std::min<qsizetype>(at + 20, frames.size()), random);
    }
    return frames;
}

void BM_MergeLiveMessages(benchmark::State& state) {
    const Arrival arrival = Arrival(state.range(0));
    const QList<Envelope> frames = burst(arrival);
    QList<Envelope> seed;
    for (int i = 0; i < kSeeded; ++i) seed.push_back(incoming(i));
    auto scheduler = std::make_shared<FakeScheduler>();

    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(appDatabaseProvider.overrideWithValue(DatabaseHandle{}));
        auto container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, QStringLiteral("usr_me"));
        MessageNotifier& timeline = container->read(messageProvider(kChat));
        runTask(timeline.whenSeeded());
        for (const Envelope& e : seed) runTask(timeline.onReceive(e));
        state.ResumeTiming();

        for (const Envelope& e : frames) runTask(timeline.onReceive(e));

        state.PauseTiming();
        if (timeline.state().items.size() != kSeeded + kLive) state.SkipWithError("lost or repeated messages");
        container.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * frames.size());
}

}  // namespace

BENCHMARK(BM_MergeLiveMessages)->Arg(int(Arrival::inOrder))->Arg(int(Arrival::shuffled))->Arg(int(Arrival::replayed))
    ->ArgName("arrival")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
