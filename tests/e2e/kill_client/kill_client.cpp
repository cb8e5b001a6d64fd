// The app process of the kill tests: one signed-in installation (its own database and preferences
// in --dir, so a restart finds what the killed process left) with the real realtime connection,
// inbound handlers and timelines. The test process starts it, reads its progress lines on stdout,
// kills it with SIGKILL at set points and starts it again.
//
//   --mode send     sends the texts "<prefix><i>" for i in [--from, --from + --count) one after
//                   another in --chat to --peer; prints "ready", then "handed <i>" once a send is
//                   stored and handed to the connection, then "settled" when no send waits for its
//                   acknowledgement any more; then waits to be killed
//   --mode receive  connects and prints "stored <n>" whenever the number of stored messages grows;
//                   runs until killed
//                   With --e2ee 1 it reads end-to-end encrypted frames with the device keys kept
//                   in --dir (see kill_client_keys.h); with --die-at-commit N it kills itself with
//                   SIGKILL inside the Nth commit that stores messages and sessions together
//                   (without --e2ee: the Nth commit that stores messages),
//                   after printing "dying <N>": a crash in the middle of a batched session save;
//                   with --die-after-commit N right after that commit is on disk, before the app
//                   hears of it, after printing "dying after <N>": its acknowledgements never
//                   leave, so its messages come again on the next start
//   With --db-opens-after MS (any mode) the user's database is not at hand from the start: it opens
//                   as the app opens it, on its worker and proven with a first statement, MS ms
//                   after something first asks for it (a slow disk, a loaded machine), while the
//                   connection may already be delivering
//   --mode report   connects, lets the stored sends go out again, waits until none is pending
//                   (bounded), then prints "message <id> <client id or -> <text>" for every stored
//                   message of --chat, "send <trace> <failed 0|1> <resendable 0|1> <text>" for
//                   every stored send, and "done"; then exits
#include "app/core/crypto/e2ee_decrypt_pipeline.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/db/app_database.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/db/sql_conn.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/device/device_services.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"
#include "bench/bench_account.h"
#include "tests/e2e/kill_client/kill_client_keys.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <utility>

namespace {

using namespace ostrel;

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString textOfBody(const QString& bodyJson) {
    const std::optional<Json> body = parseJson(bodyJson.toUtf8());
    if (!body || !body->is_array() || body->empty()) return QStringLiteral("-");
    return jsonString((*body)[0], "text");
}

/// Which tables the open transaction wrote, and how many more commits that wrote messages and
/// sessions together may finish. Touched on the database worker only.
struct CommitWatch {
    /// Counts every commit that writes messages, not only those that write sessions with them.
    bool anyMessages = false;
    int dieAt = 0;
    int dieAfter = 0;
    int seen = 0;
    bool sessions = false;
    bool messages = false;
    /// The commit under way writes messages and sessions together.
    bool batchCommitting = false;
};
CommitWatch g_watch;

void noteWrite(void*, int, const char*, const char* table, sqlite3_int64) {
    if (std::strcmp(table, "sessions") == 0) g_watch.sessions = true;
    if (std::strcmp(table, "messages") == 0) g_watch.messages = true;
}

int dieInsideCommit(void*) {
    g_watch.batchCommitting = g_watch.messages && (g_watch.sessions || g_watch.anyMessages);
    if (g_watch.batchCommitting && ++g_watch.seen == g_watch.dieAt) {
        say(QStringLiteral("dying %1").arg(g_watch.seen));
        ::raise(SIGKILL);
    }
    g_watch.sessions = g_watch.messages = false;
    return 0;
}

/// Called once a commit is in the write-ahead log, before the statement returns to the worker.
int dieAfterCommit(void*, sqlite3*, const char*, int) {
    if (std::exchange(g_watch.batchCommitting, false) && g_watch.seen == g_watch.dieAfter) {
        say(QStringLiteral("dying after %1").arg(g_watch.seen));
        ::raise(SIGKILL);
    }
    return SQLITE_OK;
}

void forgetWrites(void*) { g_watch.sessions = g_watch.messages = g_watch.batchCommitting = false; }

template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

/// The user's database as the app's provider yields it: opened (here: made available) after
/// `delay`, then proven with a first statement on its worker.
QCoro::Task<DatabaseHandle> openLate(DatabaseHandle db, std::shared_ptr<QtScheduler> scheduler, std::chrono::milliseconds delay) {
    co_await scheduler->sleepFor(delay);
    auto probe = db->run([](Conn& c) {
        return c.select(QStringLiteral("SELECT 1"), {}, [](const SqlRow& row) { return row.integer(0); });
    });
    (void)co_await std::move(probe);
    co_return db;
}

struct KillClient {
    KillClient(const QCommandLineParser& args) {
        const QString dir = args.value(QStringLiteral("dir"));
        userId = args.value(QStringLiteral("user"));
        const QString device = args.value(QStringLiteral("device"));
        scheduler = std::make_shared<QtScheduler>();
        const QString dbDir = dir + QStringLiteral("/db");
        db = AppDatabase::inDirectory([path = dbDir] {
            QDir().mkpath(path);
            return path;
        });
        preferences = std::make_shared<Preferences>(dir + QStringLiteral("/preferences.json"), *scheduler);
        std::vector<Override> overrides = bench::storingAppOverrides(
            scheduler, args.value(QStringLiteral("ws")), args.value(QStringLiteral("token")), device, db, preferences);
        if (args.isSet(QStringLiteral("db-opens-after"))) {
            std::erase_if(overrides, [](const Override& o) { return o.target() == &appDatabaseProvider; });
            const std::chrono::milliseconds delay(args.value(QStringLiteral("db-opens-after")).toInt());
            overrides.push_back(appDatabaseProvider.overrideWith(
                [db = db, scheduler = scheduler, delay](Ref) { return openLate(db, scheduler, delay); }));
        }
        if (args.value(QStringLiteral("e2ee")) == QLatin1String("1")) {
            auto keys = std::make_shared<test::KillClientKeyStore>(dir + QStringLiteral("/keys.json"));
            overrides.push_back(sessionManagerProvider.overrideWithValue(
                std::make_shared<SessionManager>(db, keys, std::make_shared<SystemClock>())));
            overrides.push_back(decryptPipelineProvider.overrideWithValue(
                std::make_shared<E2eeDecryptPipeline>(userId, [device] { return ready(device); })));
        }
        const int dieAt = args.value(QStringLiteral("die-at-commit")).toInt();
        const int dieAfter = args.value(QStringLiteral("die-after-commit")).toInt();
        g_watch.anyMessages = args.value(QStringLiteral("e2ee")) != QLatin1String("1");
        if (dieAt > 0 || dieAfter > 0) watchCommits(dieAt, dieAfter);
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, userId);
        (void)container->read(wsProvider);
    }

    /// Hooks the worker's connection, on the worker, before any frame is stored.
    void watchCommits(int dieAt, int dieAfter) {
        runTask(db->run([dieAt, dieAfter](Conn&) {
            g_watch.dieAt = dieAt;
            g_watch.dieAfter = dieAfter;
            for (const QString& name : QSqlDatabase::connectionNames()) {
                const QSqlDatabase connection = QSqlDatabase::database(name, false);
                sqlite3* handle = connection.isOpen() ? sqliteHandleOf(connection) : nullptr;
                if (!handle) continue;
                sqlite3_update_hook(handle, noteWrite, nullptr);
                sqlite3_commit_hook(handle, dieInsideCommit, nullptr);
                sqlite3_rollback_hook(handle, forgetWrites, nullptr);
                // In place of the automatic checkpoint, which is itself a write-ahead log hook: the
                // log of one short run may grow.
                if (dieAfter > 0) sqlite3_wal_hook(handle, dieAfterCommit, nullptr);
            }
            return 0;
        }));
    }
    ~KillClient() {
        container.reset();
        runTask(db->close());
    }

    bool connect() {
        return bench::spinUntil([&] { return container->read(wsProvider).state().status == WsConnStatus::connected; }, 20'000);
    }
    MessageNotifier& open(const QString& chatId) {
        MessageNotifier& timeline = container->read(messageProvider(chatId));
        bench::spinUntil([&] { return timeline.state().seeded; }, 20'000);
        return timeline;
    }
    qint64 storedCount() {
        return runTask(db->run([](Conn& c) {
            return c.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages"), {}, [](const SqlRow& r) { return r.integer(0); })
                .value_or(0);
        }));
    }
    PendingSendStore pendingStore() { return PendingSendStore(db, std::make_shared<SystemClock>()); }

    QString userId;
    std::shared_ptr<QtScheduler> scheduler;
    DatabaseHandle db;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<ProviderContainer> container;
};

int runSend(KillClient& app, const QCommandLineParser& args) {
    const QString chat = args.value(QStringLiteral("chat"));
    const QString peer = args.value(QStringLiteral("peer"));
    const QString prefix = args.value(QStringLiteral("prefix"));
    MessageNotifier& timeline = app.open(chat);
    if (!app.connect()) return 3;
    say(QStringLiteral("ready"));
    const int from = args.value(QStringLiteral("from")).toInt();
    const int count = args.value(QStringLiteral("count")).toInt();
    for (int i = from; i < from + count; ++i) {
        runTask(timeline.sendText(prefix + QString::number(i), peer, QStringLiteral("direct")));
        say(QStringLiteral("handed %1").arg(i));
    }
    bench::spinUntil([&] { return timeline.state().pendingTraceToClient.isEmpty(); }, 60'000);
    say(QStringLiteral("settled"));
    QEventLoop().exec();
    return 0;
}

int runReceive(KillClient& app) {
    if (!app.connect()) return 3;
    say(QStringLiteral("ready"));
    qint64 reported = -1;
    for (;;) {
        waitForEvents(std::chrono::milliseconds(20));
        const qint64 stored = app.storedCount();
        if (stored != reported) {
            reported = stored;
            say(QStringLiteral("stored %1").arg(stored));
        }
    }
}

int runReport(KillClient& app, const QCommandLineParser& args) {
    const QString chat = args.value(QStringLiteral("chat"));
    MessageNotifier& timeline = app.open(chat);
    if (!app.connect()) return 3;
    PendingSendStore store = app.pendingStore();
    bench::spinUntil([&] { return runTask(store.pending()).isEmpty(); }, 30'000);
    const auto messages = runTask(app.db->run([chat](Conn& c) {
        return c.select(QStringLiteral("SELECT id, client_msg_id, body_json FROM messages WHERE chat_id = ? ORDER BY emitted_at, id"),
                        {chat}, [](const SqlRow& r) {
                            return QStringList{r.text(0), r.isNull(1) ? QStringLiteral("-") : r.text(1), textOfBody(r.text(2))};
                        });
    }));
    for (const QStringList& m : messages) say(QStringLiteral("message ") + m.join(QLatin1Char(' ')));
    for (const PendingSend& send : runTask(store.forChat(chat))) {
        const bool resendable = timeline.canResendFailed(send.clientMsgId);
        QString text = QStringLiteral("-");
        if (send.message && !send.message->fragments.isEmpty()) {
            if (const auto* t = send.message->fragments.front().as<TextFragment>()) text = t->text;
        }
        say(QStringLiteral("send %1 %2 %3 %4").arg(send.traceId).arg(send.failed ? 1 : 0).arg(resendable ? 1 : 0).arg(text));
    }
    say(QStringLiteral("done"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser args;
    for (const char* option : {"mode", "ws", "token", "user", "device", "dir", "chat", "peer", "prefix", "from", "count",
                               "e2ee", "die-at-commit", "die-after-commit", "db-opens-after"})
        args.addOption(QCommandLineOption(QString::fromLatin1(option), QString(), QStringLiteral("value")));
    args.process(application);
    KillClient app(args);
    const QString mode = args.value(QStringLiteral("mode"));
    if (mode == QLatin1String("send")) return runSend(app, args);
    if (mode == QLatin1String("receive")) return runReceive(app);
    if (mode == QLatin1String("report")) return runReport(app, args);
    return 2;
}
