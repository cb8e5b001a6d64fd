// A chat with a long history, opened and scrolled up at once, as a returning reader does: the
// history comes from the app's own cache (filled here while the app is closed, as years of use
// leave it), the chat from the stand-in service.
#include "app/core/db/app_database.h"
#include "app/core/db/sql_conn.h"
#include "app/framework/async/run_task.h"
#include "tests/journeys/journey_fixture.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

namespace ostrel::journey {
namespace {

constexpr int kHistory = 100'000;

/// Writes `count` text messages "History <n>" (n from 0, the newest last, a second apart and
/// ending a minute ago) into `chatId` of the closed app's cache under `appFolder`; whether it could.
bool fillHistory(const QString& appFolder, const QString& chatId, const QString& me, const QString& peer, int count) {
    QDirIterator files(appFolder, {AppDatabase::kFileName}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext()) return false;
    const QString dir = QFileInfo(files.next()).absolutePath();
    const auto db = AppDatabase::inDirectory([dir] { return dir; });
    const qint64 first = QDateTime::currentMSecsSinceEpoch() - 60'000 - qint64(count) * 1000;
    runTask(db->transaction([&](Tx& tx) {
                QList<SqlParams> rows;
                rows.reserve(count);
                for (int n = 0; n < count; ++n)
                    rows.push_back({QStringLiteral("msg-history-%1").arg(n), chatId, n % 2 ? peer : me, QVariant(),
                                    first + qint64(n) * 1000, QStringLiteral("normal"),
                                    QStringLiteral(R"([{"kind":"text","text":"History %1"}])").arg(n),
                                    QVariant(), QVariant(), QStringLiteral("cm-history-%1").arg(n), QVariant(), 0});
                tx.execMany(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, sender_display_name, "
                                           "emitted_at, mode, body_json, mentions_json, reply_json, client_msg_id, "
                                           "metadata_json, revoked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                            rows);
            }),
            std::chrono::minutes(2));
    runTask(db->close());
    return true;
}

/// The lowest "History <n>" the open chat shows, or -1 when it shows none.
int oldestShown(App& app) {
    static const QRegularExpression history(QStringLiteral("^History (\\d+)$"));
    int oldest = -1;
    for (const QString& text : app.texts({{"object", "chatTranscriptArea"}})) {
        const QRegularExpressionMatch match = history.match(text);
        if (match.hasMatch() && (oldest < 0 || match.captured(1).toInt() < oldest)) oldest = match.captured(1).toInt();
    }
    return oldest;
}

// The room opens on its newest page; a wheel turned up while that page is still landing must
// bring the older pages in, however the page and the wheel meet.
TEST_F(Journey, a_wheel_turned_up_as_a_long_chat_opens_brings_its_older_pages) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(alice.waitFor({{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", "Bob"}}, 30s));
    const QString chatId = service().directChatId(kAlice, kBob);
    ASSERT_FALSE(chatId.isEmpty());
    ASSERT_TRUE(alice.quit());
    ASSERT_TRUE(fillHistory(alice.folder(), chatId, kAlice, kBob, kHistory));

    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.waitFor({{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", "Bob"}}, 30s));
    ASSERT_TRUE(alice.click({{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", "Bob"}}));
    // At once: the wheel is turned as soon as the transcript is there, not once its page is shown.
    ASSERT_TRUE(alice.waitFor({{"object", "chatTranscriptArea"}}, 20s));
    ASSERT_TRUE(alice.command({{"op", "wheel"}, {"object", "chatTranscriptArea"}, {"notches", 30}}).value("ok").toBool());

    // The newest page holds about fifty rows; once an older page is in, a few more turns show
    // rows from before it.
    const int firstPage = kHistory - 60;
    ASSERT_TRUE(eventually(
        [&] {
            alice.command({{"op", "wheel"}, {"object", "chatTranscriptArea"}, {"notches", 10}});
            const int oldest = oldestShown(alice);
            return oldest >= 0 && oldest < firstPage;
        },
        30s))
        << "the oldest row shown is History " << oldestShown(alice);
    EXPECT_FALSE(alice.shot(QStringLiteral("older-pages")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
