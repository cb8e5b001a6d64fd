// Offline catch-up of the realtime connection: 10,000 chat messages wait in the stand-in service
// for a device that was offline, and the signed-in app connects. Measured from the moment the app
// starts connecting until the last message was handled and acknowledged, in both acknowledgement
// modes, over loopback, in real time, with two kinds of handling:
//   - transport: the handler stores nowhere (a store that keeps nothing and always succeeds), so
//     the figure is the transport's: socket, decoding, ordered chain, dispatch, acknowledgements;
//   - stored: the real inbound handlers and the real per-user SQLite store handle every
//     "message.send" (tombstone check, mapping, storing, then the acknowledgement); the timeline
//     and chat list are stand-ins that do nothing;
//   - views: as stored, with the messages spread over 20 direct chats (20 senders), the real chat
//     list over the same database and, in one variant, the 20 chats' timelines open, as a user
//     who comes back to the app would see them. Besides the rate it reports the longest stall of
//     the app's event loop: the largest gap between two ticks of a 1 ms timer, less the 1 ms;
//   - ui: as views, with the chat list column and one chat's transcript open as widgets in an
//     offscreen window beside the 20 chats' list, one of them shown: the longest stall is then
//     what the user feels while the catch-up lands, and the resident memory after it (the views
//     settled) is reported beside the peak;
//   - encrypted: as stored, with the messages end-to-end encrypted by 4 senders' devices through
//     the real session layer: the app decrypts each batch in the transaction that stores it,
//     writing each sender's session once per batch (the senders' databases live in /dev/shm, so
//     queueing the messages stays quick; it is not timed).
//
// The service runs as its own process (the ostrel-service program of the same build, found next
// to this one or through OSTREL_SERVICE_BIN), started per run on a fresh data folder with a
// random signing secret; another user's connection sends the 10,000 messages first, the way they
// would really queue up. Memory is this (the app's) process: its resident set before the connect
// and its high-water mark until the end.
#include "app/core/db/app_database.h"
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_services.h"
#include "app/core/network/ws/chat_timeline_sink.h"
#include "app/core/crypto/decrypt_pipeline.h"
#include "app/core/crypto/e2ee_decrypt_pipeline.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/pending_send_resumer.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/room/chat_transcript.h"
#include "app/main/app_overrides.h"
#include "bench/bench_account.h"
#include "bench/bench_stats.h"
#include "bench/bench_database.h"
#include "bench/bench_keys.h"
#include "bench/bench_main.h"
#include "bench/spawned_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QHBoxLayout>
#include <QHash>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <numeric>
#include <optional>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kFrames = 10'000;
const QString kSender = QStringLiteral("usr_bench_a");
const QString kUser = QStringLiteral("usr_bench_b");
const QString kDevice = QStringLiteral("dev-bench-b");

template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

using bench::BenchAccount;
using bench::BenchDeviceId;
using bench::openChannel;
using bench::ServiceProcess;
using bench::spinUntil;

/// A bare connection of one device, for the sender and for registering the receiving device.
std::unique_ptr<WsV2Client> connectDevice(const ServiceProcess& service, Scheduler& scheduler, const QString& userId,
                                          const QString& deviceId) {
    WsV2Client::Options options;
    const QString url = service.wsUrl;
    const QString token = service.token(userId, deviceId);
    options.channelFactory = [url] { return openChannel(url); };
    options.tokenProvider = [token] { return ready(std::optional<QString>(token)); };
    options.deviceIdProvider = [deviceId] { return ready(deviceId); };
    options.decryptPipeline = std::make_shared<IdentityDecryptPipeline>();
    auto client = std::make_unique<WsV2Client>(std::move(options), scheduler);
    runTask(client->connect());
    if (client->status() != WsConnStatus::connected) return nullptr;
    return client;
}

/// The text of every message: a short line, or padded to `textBytes` when that is longer.
QString catchUpText(int textBytes) {
    QString text = QStringLiteral("Catching up on what was missed");
    if (textBytes > text.size()) text += QString(textBytes - text.size(), QLatin1Char('.'));
    return text;
}

Envelope chatMessage(const QString& chatId, int index, const QString& text) {
    Envelope frame;
    frame.event = QStringLiteral("message.send");
    frame.traceId = QStringLiteral("trace-%1").arg(index);
    frame.emittedAt = QDateTime::currentMSecsSinceEpoch();
    frame.chatId = chatId;
    frame.chatType = QStringLiteral("direct");
    frame.to = ChatRef{chatId, QStringLiteral("direct")};
    frame.payload = JsonValue(Json{
        {"message_id", QStringLiteral("msg-bench-%1").arg(index, 6, 10, QLatin1Char('0'))},
        {"message_mode", "normal"},
        {"message",
         {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}},
          {"context", {{"mentions", Json::array()}, {"reply", nullptr}}}}}});
    return frame;
}

constexpr int kViewChats = 20;

QString viewSender(int i) { return QStringLiteral("usr_bench_s%1").arg(i, 2, 10, QLatin1Char('0')); }

/// How a sender's device turns its frame into what it sends (the identity for plaintext).
using SealFn = std::function<Envelope(int sender, Envelope frame)>;

/// Queues the messages for the offline device: it connects once (so the service knows it), then
/// each sender sends its share into its chat with the device's user (interleaved, the way
/// concurrent senders' messages queue up) and waits for the acknowledgements.
bool queueMessages(const ServiceProcess& service, Scheduler& scheduler, const QStringList& senderIds,
                   const SealFn& seal = {}, int textBytes = 0) {
    const QString text = catchUpText(textBytes);
    if (!connectDevice(service, scheduler, kUser, kDevice)) return false;
    std::vector<std::unique_ptr<WsV2Client>> senders;
    int acknowledged = 0;
    for (int s = 0; s < senderIds.size(); ++s) {
        auto sender = connectDevice(service, scheduler, senderIds[s], QStringLiteral("dev-bench-s%1").arg(s));
        if (!sender) return false;
        QObject::connect(sender.get(), &WsV2Client::envelopeReceived, [&acknowledged](const Envelope& envelope) {
            if (envelope.event == QLatin1String("message.ack")) ++acknowledged;
        });
        senders.push_back(std::move(sender));
    }
    // In waves, so the service answers the senders' keep-alive pings in time on a loaded machine.
    constexpr int kWave = 500;
    const int count = int(senders.size());
    for (int wave = 0; wave < kFrames; wave += kWave) {
        for (int i = wave; i < std::min(wave + kWave, kFrames); ++i) {
            Envelope frame = chatMessage(service.chatIds[i % count], i, text);
            senders[size_t(i % count)]->send(seal ? seal(i % count, std::move(frame)) : frame);
        }
        if (!spinUntil([&] { return acknowledged == std::min(wave + kWave, kFrames); }, 120'000)) return false;
    }
    return true;
}

constexpr int kSealingPeers = 4;

/// The receiving device's keys, and a device per sender that encrypts for it through its own
/// session layer, as the app's envelope builder does.
struct SealedTraffic {
    SealedTraffic() {
        for (int i = 0; i < kSealingPeers; ++i) {
            auto peer = std::make_unique<Peer>();
            peer->database = bench::databaseIn(peer->dir.path());
            peer->sessions = std::make_unique<SessionManager>(peer->database, peer->storage, clock);
            peer->bundleOfReceiver = bench::publishBundle(receiverKeys, clock, kDevice, true);
            peers.push_back(std::move(peer));
        }
    }
    ~SealedTraffic() {
        for (auto& peer : peers) {
            peer->sessions.reset();
            runTask(peer->database->close());
        }
    }
    Envelope seal(int sender, Envelope frame) {
        Peer& peer = *peers[size_t(sender)];
        const QByteArray plaintext = dumpJson(frame.payload.get());
        auto encrypt = peer.sessions->encryptFor(kUser, kDevice, peer.bundleOfReceiver, plaintext);
        const CiphertextFragment fragment = runTask(std::move(encrypt));
        frame.ciphertextFragments = QList<CiphertextFragmentWire>{fragment.toWire()};
        frame.payload = JsonValue(Json{{"message_id", jsonString(frame.payload.get(), "message_id")},
                                       {"kind", "text"},
                                       {"body", "This device can't display it"}});
        return frame;
    }

    struct Peer {
        // Off the disk: only the receiving app's commits are measured.
        QTemporaryDir dir{QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/ostrel-bench-XXXXXX")
                                                                   : QDir::tempPath() + QStringLiteral("/ostrel-bench-XXXXXX")};
        std::shared_ptr<E2EESecureStorage> storage = std::make_shared<bench::MemoryKeyStore>();
        std::shared_ptr<AppDatabase> database;
        std::unique_ptr<SessionManager> sessions;
        PrekeyBundle bundleOfReceiver;
    };
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<E2EESecureStorage> receiverKeys = std::make_shared<bench::MemoryKeyStore>();
    std::vector<std::unique_ptr<Peer>> peers;
};

qint64 decryptedCount(AppDatabase& db) {
    auto task = db.run([](Conn& conn) {
        return conn.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages WHERE body_json LIKE '%Catching up%'"), {},
                              [](const SqlRow& row) { return row.value(0).toLongLong(); })
            .value_or(0);
    });
    return runTask(std::move(task));
}

/// The service's first page of the chat list: the 20 chats with their senders.
class ViewChats final : public ChatRepository {
public:
    explicit ViewChats(QStringList chatIds) : m_chatIds(std::move(chatIds)) {}
    QCoro::Task<ChatListPage> listChats(QString, int) override {
        ChatListPage page;
        for (int i = 0; i < m_chatIds.size(); ++i) {
            Chat chat;
            chat.id = m_chatIds[i];
            chat.type = QStringLiteral("direct");
            chat.peer = ChatPeer{viewSender(i), QStringLiteral("Sender %1").arg(i), std::nullopt, QStringLiteral("user")};
            page.chats.push_back(chat);
        }
        co_return page;
    }
    QCoro::Task<std::optional<Chat>> fetchConversation(QString, QString) override { co_return std::nullopt; }

private:
    QStringList m_chatIds;
};

/// What the main thread handled between two ticks of the stall probe: with
/// OSTREL_BENCH_STALL_TRACE set, every event's receiver and type, each charged with the time until
/// the next event began (nested events split their outer one's time), summed per receiver class
/// and event type. It names what makes up the longest stall of each catch-up.
class EventTrace final : public QObject {
public:
    EventTrace() {
        m_clock.start();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventTrace() override { QCoreApplication::instance()->removeEventFilter(this); }
    void clear() { m_entries.clear(); }
    /// The events since the last clear, the heaviest first.
    QString summary() const {
        struct Share {
            qint64 ns = 0;
            int count = 0;
            qint64 longest = 0;
        };
        QHash<QString, Share> shares;
        for (size_t i = 0; i + 1 < m_entries.size(); ++i) {
            const qint64 ns = m_entries[i + 1].at - m_entries[i].at;
            Share& share = shares[m_entries[i].what];
            share.ns += ns;
            share.count += 1;
            share.longest = std::max(share.longest, ns);
        }
        QList<QPair<QString, Share>> sorted;
        for (auto it = shares.cbegin(); it != shares.cend(); ++it) sorted.append({it.key(), it.value()});
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
        QString text;
        for (qsizetype i = 0; i < std::min<qsizetype>(sorted.size(), 14); ++i)
            text += QStringLiteral("  %1 ms in %2 (longest %3 ms): %4\n")
                        .arg(double(sorted[i].second.ns) / 1e6, 0, 'f', 2)
                        .arg(sorted[i].second.count)
                        .arg(double(sorted[i].second.longest) / 1e6, 0, 'f', 2)
                        .arg(sorted[i].first);
        // The longest single events, with their start in the gap: how the passes over the posted
        // events line up.
        std::vector<size_t> order;
        for (size_t i = 0; i + 1 < m_entries.size(); ++i) order.push_back(i);
        const auto length = [this](size_t i) { return m_entries[i + 1].at - m_entries[i].at; };
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return length(a) > length(b); });
        if (order.size() > 8) order.resize(8);
        std::sort(order.begin(), order.end());
        for (const size_t i : order)
            text += QStringLiteral("    at %1 ms: %2 ms %3\n")
                        .arg(double(m_entries[i].at - m_entries.front().at) / 1e6, 0, 'f', 2)
                        .arg(double(length(i)) / 1e6, 0, 'f', 2)
                        .arg(m_entries[i].what);
        return text;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QString what = QString::fromLatin1(watched->metaObject()->className());
        if (QObject* parent = watched->parent()) what += QStringLiteral(" in ") + QString::fromLatin1(parent->metaObject()->className());
        what += QStringLiteral(" #%1").arg(int(event->type()));
        m_entries.push_back({m_clock.nsecsElapsed(), std::move(what)});
        return false;
    }

private:
    struct Entry {
        qint64 at = 0;
        QString what;
    };
    QElapsedTimer m_clock;
    std::vector<Entry> m_entries;
};

/// The longest gap between two ticks of a 1 ms timer, less the 1 ms: how long the event loop was
/// held by one piece of work.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceTick.nsecsElapsed() / 1000 - 1000;
            const qint64 passes = bench::waitUntilPasses - m_passesAtTick;
            m_passesAtTick = bench::waitUntilPasses;
            if (gap > m_longest) {
                m_longestPasses = passes;
                if (m_trace) m_longestTrace = m_trace->summary();
                // On CLOCK_MONOTONIC, as `perf record -k CLOCK_MONOTONIC` stamps its samples, so
                // `perf script --time` can show what the main thread ran in the stall.
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                m_longestEnd = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
            }
            m_longest = std::max(m_longest, gap);
            if (m_trace) m_trace->clear();
            m_sinceTick.restart();
        });
        if (!qEnvironmentVariableIsEmpty("OSTREL_BENCH_STALL_TRACE")) m_trace = std::make_unique<EventTrace>();
    }
    void start() {
        m_longest = 0;
        m_longestTrace.clear();
        m_passesAtTick = bench::waitUntilPasses;
        if (m_trace) m_trace->clear();
        m_sinceTick.start();
        m_timer.start();
    }
    double stopMs() {
        m_timer.stop();
        if (m_trace)
            fprintf(stderr, "longest stall %.1f ms, ending at %.6f s (monotonic), %lld passes of the event loop:\n%s",
                    double(m_longest) / 1000.0, m_longestEnd, static_cast<long long>(m_longestPasses),
                    qPrintable(m_longestTrace));
        return double(std::max<qint64>(m_longest, 0)) / 1000.0;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    std::unique_ptr<EventTrace> m_trace;
    QString m_longestTrace;
    double m_longestEnd = 0;
    qint64 m_passesAtTick = 0;
    qint64 m_longestPasses = 0;
};

class NoOpStore final : public InboundFrameStore {
public:
    QCoro::Task<bool> store(const Envelope&) override {
        ++handled;
        co_return true;
    }
    int handled = 0;
};

/// A timeline that only counts what reaches it.
class CountingTimeline final : public ChatTimelineSink {
public:
    QCoro::Task<void> onReceive(Envelope) override {
        ++received;
        co_return;
    }
    QCoro::Task<void> onAck(Envelope) override { co_return; }
    QCoro::Task<void> onDelivered(Envelope) override { co_return; }
    QCoro::Task<void> onMessageError(Envelope) override { co_return; }
    QCoro::Task<void> onReaction(Envelope) override { co_return; }
    QCoro::Task<void> onStreamStart(Envelope) override { co_return; }
    QCoro::Task<void> onStreamDelta(Envelope) override { co_return; }
    QCoro::Task<void> onStreamDone(Envelope) override { co_return; }
    QCoro::Task<void> onStreamFailed(Envelope) override { co_return; }
    QCoro::Task<void> onReply(Envelope) override { co_return; }
    std::optional<QString> pendingClientIdForTrace(const QString&) const override { return std::nullopt; }
    std::optional<Message> sealedMessageById(const QString&) const override { return std::nullopt; }
    QCoro::Task<void> refreshFromDb() override { co_return; }
    int received = 0;
};

qint64 storedCount(AppDatabase& db) {
    auto task = db.run([](Conn& conn) {
        return conn.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages"), {},
                              [](const SqlRow& row) { return row.value(0).toLongLong(); })
            .value_or(0);
    });
    return runTask(std::move(task));
}

/// The app's socket, watching for the acknowledgement that covers the last frame.
class AckWatchingChannel final : public WsChannelAdapter {
public:
    AckWatchingChannel(std::unique_ptr<WsChannelAdapter> inner, qint64* highestAck) : m_inner(std::move(inner)), m_highestAck(highestAck) {
        QObject::connect(m_inner.get(), &WsChannelAdapter::textReceived, this, &WsChannelAdapter::textReceived);
        QObject::connect(m_inner.get(), &WsChannelAdapter::bytesReceived, this, &WsChannelAdapter::bytesReceived);
        QObject::connect(m_inner.get(), &WsChannelAdapter::streamError, this, &WsChannelAdapter::streamError);
        QObject::connect(m_inner.get(), &WsChannelAdapter::streamDone, this, &WsChannelAdapter::streamDone);
    }
    bool send(const QString& text) override {
        watch(text);
        return m_inner->send(text);
    }
    bool queue(const QString& text) override {
        watch(text);
        return m_inner->queue(text);
    }
    void flush() override { m_inner->flush(); }
    void close() override { m_inner->close(); }
    std::optional<int> closeCode() const override { return m_inner->closeCode(); }
    std::optional<QString> closeReason() const override { return m_inner->closeReason(); }

private:
    void watch(const QString& text) {
        if (text.contains(QLatin1String("_ack\""))) {
            if (const auto json = parseJsonObject(text.toUtf8())) {
                const QString event = jsonString(*json, "event");
                const Json* payload = jsonObject(*json, "payload");
                if (payload && event == QLatin1String("message.sync_ack"))
                    *m_highestAck = std::max(*m_highestAck, jsonIntOr(*payload, "dseq", 0));
                if (payload && event == QLatin1String("message.cursor_ack"))
                    *m_highestAck = std::max(*m_highestAck, jsonIntOr(*payload, "seq", 0));
            }
        }
    }

    std::unique_ptr<WsChannelAdapter> m_inner;
    qint64* m_highestAck;
};

QCoro::Task<std::unique_ptr<WsChannelAdapter>> openWatched(QString url, qint64* highestAck) {
    co_return std::make_unique<AckWatchingChannel>(WsChannelAdapter::open(QUrl(url)), highestAck);
}

/// A field of /proc/self/status in KiB: "VmHWM" (the resident high-water mark) or "VmRSS".
qint64 statusKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':'))) return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void resetPeakRss() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

enum class Handling { transport, stored, views, viewsWithTimelines, encrypted, ui };

/// `textBytes`: the size of each message's text (a short line when 0).
void BM_OfflineCatchUp(benchmark::State& state, bool v1Acks, Handling handling, int textBytes = 0) {
    auto scheduler = std::make_shared<QtScheduler>();
    qint64 peakKiB = 0;
    qint64 beforeKiB = 0;
    qint64 afterKiB = 0;
    double heapUsedMiB = 0;
    double heapFreeMiB = 0;
    double rateSum = 0;
    std::vector<double> rates;
    std::vector<double> stallsMs;
    // CPU per catch-up: the app's main thread, the whole app, the service.
    std::vector<double> mainCpu;
    std::vector<double> appCpu;
    std::vector<double> serviceCpu;
    for (auto _ : state) {
        ServiceProcess service;
        QString error;
        const bool ui = handling == Handling::ui;
        const bool views = handling == Handling::views || handling == Handling::viewsWithTimelines || ui;
        const bool encrypted = handling == Handling::encrypted;
        QList<QPair<QString, QString>> pairs{{kSender, kUser}};
        if (views || encrypted) {
            pairs.clear();
            for (int i = 0; i < (views ? kViewChats : kSealingPeers); ++i) pairs.push_back({viewSender(i), kUser});
        }
        std::unique_ptr<SealedTraffic> sealed = encrypted ? std::make_unique<SealedTraffic>() : nullptr;
        SealFn seal;
        if (sealed) seal = [&sealed](int sender, Envelope frame) { return sealed->seal(sender, std::move(frame)); };
        const QStringList modeArguments = v1Acks ? QStringList{QStringLiteral("--v1-acks")} : QStringList{};
        QStringList senderIds;
        for (const auto& pair : pairs) senderIds << pair.first;
        if (!service.start(pairs, modeArguments, error) || !queueMessages(service, *scheduler, senderIds, seal, textBytes)) {
            state.SkipWithError(error.isEmpty() ? "queueing the messages failed" : qPrintable(error));
            break;
        }

        QTemporaryDir dir;
        auto store = std::make_shared<NoOpStore>();
        auto timeline = std::make_shared<CountingTimeline>();
        const QString dbDir = dir.filePath(QStringLiteral("db"));
        DatabaseHandle db;
        if (handling != Handling::transport) {
            db = AppDatabase::inDirectory([dbDir] {
                QDir().mkpath(dbDir);
                return dbDir;
            });
        }
        auto preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        qint64 highestAck = 0;
        const QString url = service.wsUrl;
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(scheduler));
        overrides.push_back(
            wsChannelFactoryProvider.overrideWithValue([url, &highestAck] { return openWatched(url, &highestAck); }));
        overrides.push_back(wsAccountHooksProvider.overrideWithValue(std::make_shared<BenchAccount>(service.token(kUser, kDevice), kDevice)));
        if (handling == Handling::transport) {
            overrides.push_back(inboundFrameStoreProvider.overrideWithValue(store));
        } else {
            overrides.push_back(appDatabaseProvider.overrideWithValue(db));
            overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
                [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
            overrides.push_back(pendingSendResumptionOverride());
            if (views) {
                // As the app resolves them: the open timelines only.
                overrides.push_back(chatMessageSinkResolverProvider.overrideWith([](Ref& ref) {
                    ProviderContainer* container = &ref.container();
                    return ChatMessageSinkResolver([container](const QString& chatId) -> ChatTimelineSink* {
                        if (container->isDisposed() || !container->exists(messageProvider(chatId))) return nullptr;
                        return &container->read(messageProvider(chatId));
                    });
                }));
            } else {
                overrides.push_back(chatMessageSinkResolverProvider.overrideWithValue(
                    [timeline](const QString&) -> ChatTimelineSink* { return timeline.get(); }));
            }
            overrides.push_back(deviceIdentityProvider.overrideWithValue(std::make_shared<BenchDeviceId>(kDevice)));
        }
        if (sealed) {
            overrides.push_back(sessionManagerProvider.overrideWithValue(
                std::make_shared<SessionManager>(db, sealed->receiverKeys, sealed->clock)));
            overrides.push_back(decryptPipelineProvider.overrideWithValue(std::make_shared<E2eeDecryptPipeline>(
                kUser, [] { return ready(kDevice); })));
        }
        std::shared_ptr<ChatListNotifier> chatList;
        if (ui) {
            // The list lives in the container, as the app's does, so the column watches it.
            ChatListNotifier::Deps deps;
            deps.userId = kUser;
            deps.chats = std::make_shared<ViewChats>(service.chatIds);
            deps.cursors = std::make_shared<ChatCursorRepository>(db);
            deps.cache = std::make_shared<ChatListCacheRepository>(db, std::shared_ptr<const Clock>(scheduler, &scheduler->clock()));
            deps.scheduler = scheduler;
            overrides.push_back(chatListProvider.overrideWith(
                [deps](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps); }));
            for (Override& sink : chatListSinkOverrides()) overrides.push_back(std::move(sink));
            for (Override& kit : widgetKitOverrides()) overrides.push_back(std::move(kit));
            overrides.push_back(blockedUserIdsProvider.overrideWithValue({}));
            overrides.push_back(pendingAsksProvider.overrideWithValue({}));
        } else if (views) {
            ChatListNotifier::Deps deps;
            deps.userId = kUser;
            deps.chats = std::make_shared<ViewChats>(service.chatIds);
            deps.cursors = std::make_shared<ChatCursorRepository>(db);
            deps.cache = std::make_shared<ChatListCacheRepository>(db, std::shared_ptr<const Clock>(scheduler, &scheduler->clock()));
            deps.scheduler = scheduler;
            chatList = std::make_shared<ChatListNotifier>(Ref(), std::move(deps));
            spinUntil([&] { return !chatList->hydrating(); }, 60'000);
            runTask(chatList->load(), std::chrono::minutes(1));
            overrides.push_back(chatListInboundSinkProvider.overrideWithValue(std::shared_ptr<ChatListInboundSink>(chatList)));
        }
        overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
            std::make_shared<V1AckHighWaterStore>([preferences] { return preferences; })));
        ProviderContainer container(std::move(overrides));
        setCurrentUserId(container, kUser);
        if (handling == Handling::viewsWithTimelines) {
            for (const QString& chatId : service.chatIds) runTask(container.read(messageProvider(chatId)).whenSeeded());
        }
        std::unique_ptr<QWidget> window;
        if (ui) {
            ChatListNotifier& list = container.read(chatListProvider);
            spinUntil([&] { return !list.hydrating(); }, 60'000);
            runTask(list.load(), std::chrono::minutes(1));
            runTask(container.read(messageProvider(service.chatIds.front())).whenSeeded());
            window = std::make_unique<QWidget>();
            auto* row = new QHBoxLayout(window.get());
            row->setContentsMargins(0, 0, 0, 0);
            // OSTREL_BENCH_UI_VIEWS=list or =room opens only that view, to tell their shares apart.
            const QByteArray views = qgetenv("OSTREL_BENCH_UI_VIEWS");
            if (views != "room") {
                auto* column = new ui::ChatListPage(container);
                column->setFixedWidth(360);
                row->addWidget(column);
            }
            if (views != "list") {
                ChatTranscriptOptions options;
                options.sessionId = service.chatIds.front();
                options.peerId = viewSender(0);
                row->addWidget(new ChatTranscript(container, options), 1);
            }
            window->resize(1200, 800);
            window->show();
            spinUntil([] { return false; }, 500);
        }

        resetPeakRss();
        beforeKiB = statusKiB("VmRSS");
        QElapsedTimer elapsed;
        elapsed.start();
        StallProbe stalls;
        stalls.start();
        const double mainCpuBefore = threadCpuSeconds();
        const double appCpuBefore = processCpuSeconds();
        const double serviceCpuBefore = service.cpuSeconds();
        std::optional<bench::ProfiledStretch> profiled(std::in_place);
        (void)container.read(wsProvider);
        // The device's numbers run from 1, so the acknowledgement of kFrames covers everything;
        // a frame is acknowledged only once stored.
        const auto handled = [&] {
            if (handling == Handling::transport) return store->handled;
            if (handling == Handling::stored || encrypted) return timeline->received;
            return kFrames;
        };
        const bool done = bench::waitUntil([&] { return handled() >= kFrames && highestAck >= kFrames; }, 300'000);
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        profiled.reset();
        mainCpu.push_back(threadCpuSeconds() - mainCpuBefore);
        appCpu.push_back(processCpuSeconds() - appCpuBefore);
        serviceCpu.push_back(service.cpuSeconds() - serviceCpuBefore);
        stallsMs.push_back(stalls.stopMs());
        peakKiB = statusKiB("VmHWM");
        bool complete = handling == Handling::transport || storedCount(*db) == kFrames;
        if (done && encrypted) complete = complete && decryptedCount(*db) == kFrames;
        if (done && ui) {
            // What the views still had queued lands, then what stays resident with them open.
            spinUntil([] { return false; }, 1000);
            afterKiB = statusKiB("VmRSS");
            const struct mallinfo2 heap = mallinfo2();
            heapUsedMiB = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
            heapFreeMiB = double(heap.fordblks) / (1024.0 * 1024.0);
            complete = complete && container.read(messageProvider(service.chatIds.front())).state().items.size() == kFrames / kViewChats;
            for (const Chat& item : container.read(chatListProvider).state().items)
                complete = complete && item.lastMessagePreview.contains(QStringLiteral("Catching up"));
        }
        if (done && handling == Handling::viewsWithTimelines) {
            // Everything shown: every open timeline holds its chat's share.
            for (const QString& chatId : service.chatIds)
                complete = complete && container.read(messageProvider(chatId)).state().items.size() == kFrames / kViewChats;
        }
        if (!done || !complete) {
            state.SkipWithError(done ? "not every message was stored and shown" : "the catch-up did not finish");
            break;
        }
        state.SetIterationTime(seconds);
        rateSum += kFrames / seconds;
        rates.push_back(kFrames / seconds);
    }
    state.counters["msgs_per_s"] = benchmark::Counter(rateSum, benchmark::Counter::kAvgIterations);
    state.counters["msgs_per_s_median"] = ostrel::bench::median(rates);
    state.counters["msgs_per_s_worst"] = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
    state.counters["stall_ms_median"] = ostrel::bench::median(stallsMs);
    state.counters["stall_ms_worst"] = stallsMs.empty() ? 0 : *std::max_element(stallsMs.begin(), stallsMs.end());
    state.counters["rss_before_MiB"] = double(beforeKiB) / 1024.0;
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024.0;
    state.counters["cpu_main_s_median"] = ostrel::bench::median(mainCpu);
    state.counters["cpu_app_s_median"] = ostrel::bench::median(appCpu);
    state.counters["cpu_service_s_median"] = ostrel::bench::median(serviceCpu);
    if (afterKiB > 0) {
        state.counters["rss_after_MiB"] = double(afterKiB) / 1024.0;
        // The heap's share: what is in use, and what was freed but not given back.
        state.counters["heap_used_MiB"] = heapUsedMiB;
        state.counters["heap_free_MiB"] = heapFreeMiB;
    }
}
/// The live path: the device is connected and caught up, and each sealed message arrives alone; a
/// message is timed from its sender's send until the device stored it (its session committed with
/// it) and handed it to the chat's timeline. One sender, so each message waits for the one before.
void BM_LiveReceive(benchmark::State& state) {
    constexpr int kLive = 300;
    auto scheduler = std::make_shared<QtScheduler>();
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        ServiceProcess service;
        QString error;
        if (!service.start({{viewSender(0), kUser}}, {}, error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        SealedTraffic sealed;
        QTemporaryDir dir;
        const QString dbDir = dir.filePath(QStringLiteral("db"));
        DatabaseHandle db = AppDatabase::inDirectory([dbDir] {
            QDir().mkpath(dbDir);
            return dbDir;
        });
        auto preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        auto timeline = std::make_shared<CountingTimeline>();
        qint64 highestAck = 0;
        const QString url = service.wsUrl;
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(scheduler));
        overrides.push_back(wsChannelFactoryProvider.overrideWithValue([url, &highestAck] { return openWatched(url, &highestAck); }));
        overrides.push_back(wsAccountHooksProvider.overrideWithValue(std::make_shared<BenchAccount>(service.token(kUser, kDevice), kDevice)));
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
            [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
        overrides.push_back(pendingSendResumptionOverride());
        overrides.push_back(chatMessageSinkResolverProvider.overrideWithValue(
            [timeline](const QString&) -> ChatTimelineSink* { return timeline.get(); }));
        overrides.push_back(deviceIdentityProvider.overrideWithValue(std::make_shared<BenchDeviceId>(kDevice)));
        overrides.push_back(sessionManagerProvider.overrideWithValue(
            std::make_shared<SessionManager>(db, sealed.receiverKeys, sealed.clock)));
        overrides.push_back(decryptPipelineProvider.overrideWithValue(
            std::make_shared<E2eeDecryptPipeline>(kUser, [] { return ready(kDevice); })));
        overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
            std::make_shared<V1AckHighWaterStore>([preferences] { return preferences; })));
        ProviderContainer container(std::move(overrides));
        setCurrentUserId(container, kUser);
        WsNotifier& ws = container.read(wsProvider);
        auto sender = connectDevice(service, *scheduler, viewSender(0), QStringLiteral("dev-bench-s0"));
        // Live once the (empty) catch-up is over: the frames that follow are news.
        if (!sender || !bench::waitUntil([&] { return ws.state().status == WsConnStatus::connected && !ws.isReplayWindowOpen(); },
                                         60'000)) {
            state.SkipWithError("the device did not connect");
            break;
        }
        const QString text = catchUpText(1024);
        bool complete = true;
        for (int i = 0; i < kLive && complete; ++i) {
            // Sealed before the clock starts: the sender's encryption is not the receiving path.
            const Envelope frame = sealed.seal(0, chatMessage(service.chatIds.front(), i, text));
            QElapsedTimer elapsed;
            elapsed.start();
            sender->send(frame);
            complete = bench::waitUntil([&] { return timeline->received > i; }, 30'000);
            latenciesUs.push_back(double(elapsed.nsecsElapsed()) / 1e3);
        }
        complete = complete && decryptedCount(*db) == kLive;
        if (!complete) {
            state.SkipWithError("not every live message was stored and read");
            break;
        }
        state.SetIterationTime(std::accumulate(latenciesUs.end() - kLive, latenciesUs.end(), 0.0) / 1e6);
        sender.reset();
        runTask(db->close());
    }
    std::vector<double> sorted = latenciesUs;
    std::sort(sorted.begin(), sorted.end());
    state.counters["latency_us_median"] = ostrel::bench::median(latenciesUs);
    state.counters["latency_us_p90"] = sorted.empty() ? 0 : sorted[size_t(double(sorted.size() - 1) * 0.9)];
    state.counters["msgs_per_s"] = ostrel::bench::median(latenciesUs) > 0 ? 1e6 / ostrel::bench::median(latenciesUs) : 0;
}
BENCHMARK(BM_LiveReceive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_CAPTURE(BM_OfflineCatchUp, dseq, false, Handling::transport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, v1, true, Handling::transport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, dseq_stored, false, Handling::stored)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, v1_stored, true, Handling::stored)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, dseq_encrypted, false, Handling::encrypted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, v1_encrypted, true, Handling::encrypted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// The Double Ratchet with the sessions saved on the receiving side, 1 KiB messages: the batched path.
BENCHMARK_CAPTURE(BM_OfflineCatchUp, dseq_encrypted_1kib, false, Handling::encrypted, 1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, dseq_views, false, Handling::views)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, dseq_views_20_timelines, false, Handling::viewsWithTimelines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, v1_views, true, Handling::views)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, v1_views_20_timelines, true, Handling::viewsWithTimelines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OfflineCatchUp, dseq_ui, false, Handling::ui)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
