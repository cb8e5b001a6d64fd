// History sync between two computers of one account: the first holds a conversation of 300
// messages, the second asks it for them from the privacy settings, follows the transfer in the
// side rail's glyph and the sync monitor, and reads the conversation afterwards. A message that
// reached the second computer before it had keys shows its text once the history came.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <QWebSocket>

namespace ostrel::journey {
namespace {

constexpr int kMessages = 300;

QString historyLine(int n) { return QStringLiteral("History line %1").arg(n); }

/// Bob writing from a device of his own that speaks the realtime protocol directly, so hundreds of
/// messages reach Alice in seconds rather than through his composer.
class ScriptedSender {
public:
    bool connect(const QString& origin, const QString& token, const QString& deviceId) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            m_frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QString ws = origin;
        ws.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        m_socket.open(QUrl(ws + QStringLiteral("/ws")));
        if (!eventually([&] { return count(QStringLiteral("connect.challenge")) > 0; }, 15s)) return false;
        const QString nonce = first(QStringLiteral("connect.challenge")).value(QStringLiteral("payload")).toObject()
                                  .value(QStringLiteral("nonce")).toString();
        send({{"event", "connect"},
              {"payload", QJsonObject{{"nonce", nonce}, {"device_id", deviceId}, {"token", token}}}});
        return eventually([&] { return count(QStringLiteral("hello-ok")) > 0; }, 15s);
    }

    void sendText(const QString& chatId, const QString& messageId, const QString& text) {
        const QJsonObject fragment{{"kind", "text"}, {"text", text}};
        send({{"event", "message.send"},
              {"chat_id", chatId},
              {"chat_type", "direct"},
              {"to", QJsonObject{{"id", chatId}, {"type", "direct"}}},
              {"payload", QJsonObject{{"message_id", messageId},
                                      {"message", QJsonObject{{"body", QJsonObject{{"fragments", QJsonArray{fragment}}}}}}}}});
    }

    int count(const QString& event) const {
        return int(std::count_if(m_frames.begin(), m_frames.end(),
                                 [&](const QJsonObject& f) { return f.value(QStringLiteral("event")).toString() == event; }));
    }

private:
    void send(QJsonObject frame) {
        frame.insert(QStringLiteral("version"), QStringLiteral("2"));
        frame.insert(QStringLiteral("trace_id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        frame.insert(QStringLiteral("emitted_at"), QDateTime::currentMSecsSinceEpoch());
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    QJsonObject first(const QString& event) const {
        for (const QJsonObject& f : m_frames)
            if (f.value(QStringLiteral("event")).toString() == event) return f;
        return {};
    }

    QWebSocket m_socket;
    QList<QJsonObject> m_frames;
};

QString syncedDirectChatId(StandIn& service, const QString& a, const QString& b) {
    const QList<QVariantMap> rows = service.query(
        QStringLiteral("SELECT c.id FROM conversations c"
                       " JOIN conversation_members x ON x.conversation_id = c.id AND x.user_id = ?"
                       " JOIN conversation_members y ON y.conversation_id = c.id AND y.user_id = ?"
                       " WHERE c.type = 'direct'"),
        {a, b});
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("id")).toString();
}

int queuedFor(StandIn& service, const QString& userId) {
    const QList<QVariantMap> rows =
        service.query(QStringLiteral("SELECT COUNT(*) AS n FROM ws_queue WHERE user_id = ?"), {userId});
    return rows.isEmpty() ? -1 : rows.first().value(QStringLiteral("n")).toInt();
}

bool openSettings(App& app) {
    if (!app.click({{"object", "railAvatar"}})) return false;
    if (!app.waitFor({{"object", "contextMenuRow"}}, 3s) && !app.click({{"object", "railAvatar"}})) return false;
    return app.click({{"object", "contextMenuRow"}, {"index", 0}}) && app.waitFor({{"object", "settingsWindow"}});
}

TEST_F(Journey, a_second_computer_takes_the_history_of_the_first_and_follows_it_in_the_rail) {
    App& desk = app(QStringLiteral("alice-desk"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(desk, kAlice));
    const QString chat = syncedDirectChatId(service(), kAlice, kBob);
    ASSERT_FALSE(chat.isEmpty());

    // 1. Bob's 300 messages reach the first computer, which stores them and acknowledges them all.
    ScriptedSender bob;
    const QString bobToken = service().accessTokenFor(kBob, QStringLiteral("journey-bob-script"));
    ASSERT_FALSE(bobToken.isEmpty());
    ASSERT_TRUE(bob.connect(service().origin(), bobToken, QStringLiteral("journey-bob-script")));
    for (int n = 1; n <= kMessages; ++n) bob.sendText(chat, QStringLiteral("journey-history-%1").arg(n), historyLine(n));
    ASSERT_TRUE(eventually([&] { return bob.count(QStringLiteral("message.ack")) == kMessages; }, 60s))
        << "the service took " << bob.count(QStringLiteral("message.ack")) << " messages";
    ASSERT_TRUE(desk.waitText(historyLine(kMessages), QStringLiteral("chat-list"), 60s));
    ASSERT_TRUE(eventually([&] { return queuedFor(service(), kAlice) == 0; }, 60s)) << "the first computer acknowledged all";

    // 2. The first computer goes away for now; it was seen a moment ago, so it still counts as online.
    ASSERT_TRUE(desk.quit());
    App& laptop = app(QStringLiteral("alice-laptop"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(laptop, kAlice));
    const AppLocalizations& en = laptop.l10n();
    EXPECT_FALSE(laptop.waitFor({{"object", "syncStatusGlyph"}}, 1s)) << "nothing syncs yet: the rail shows no glyph";

    // 3. "Sync history from another device": the first computer, then Start.
    ASSERT_TRUE(openSettings(laptop));
    ASSERT_TRUE(laptop.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"text", en.mePrivacySecurity()}}));
    ASSERT_TRUE(laptop.click({{"object", "privacySyncRow"}}));
    ASSERT_TRUE(laptop.waitFor({{"object", "syncHistoryDesktop"}}));
    ASSERT_TRUE(laptop.waitFor({{"object", "syncSibling_*"}}));
    EXPECT_TRUE(laptop.waitText(en.historySyncOnline(), QStringLiteral("syncHistoryDesktop")));
    EXPECT_TRUE(laptop.waitFor({{"object", "plaintextSyncNotice"}})) << "encryption is off: the plaintext notice shows";
    ASSERT_TRUE(laptop.click({{"object", "syncSibling_*"}}));
    ASSERT_TRUE(laptop.waitFor({{"within", "syncHistoryDesktop"}, {"object", "syncSiblingCheck"}}));
    QTest::qWait(400);
    EXPECT_FALSE(laptop.shot(QStringLiteral("sync-history-source")).isEmpty());
    ASSERT_TRUE(laptop.click({{"object", "syncHistoryStart"}}));
    ASSERT_TRUE(laptop.waitGone({{"object", "syncHistoryDesktop"}})) << "the sheet closes once the request went out";

    // 4. The request waits for the first computer: the glyph turns in the rail, the monitor says so.
    ASSERT_TRUE(laptop.waitFor({{"object", "syncStatusGlyph"}}));
    ASSERT_TRUE(laptop.click({{"object", "settingsCloseDot"}}));
    ASSERT_TRUE(laptop.waitGone({{"object", "settingsWindow"}}));
    ASSERT_TRUE(laptop.click({{"object", "syncStatusIcon"}}));
    ASSERT_TRUE(laptop.waitFor({{"object", "syncMonitorCard"}}));
    EXPECT_TRUE(laptop.waitText(en.syncStatusWaiting(), QStringLiteral("syncMonitorBody")));
    EXPECT_TRUE(laptop.waitFor({{"object", "syncMonitorBar"}}));
    QTest::qWait(400);
    EXPECT_FALSE(laptop.shot(QStringLiteral("sync-monitor-waiting")).isEmpty());

    // 5. The first computer comes back and pushes its history; the monitor ends with the check.
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.waitFor({{"object", "chat-list"}}, 30s));
    const bool completed = eventually(
        [&] {
            const QStringList shown = laptop.texts({{"object", "syncMonitorBody"}});
            return shown.contains(en.syncStatusDone()) || shown.contains(en.syncMonitorEmptyDone());
        },
        60s);
    ASSERT_TRUE(completed) << "the monitor shows the sync finished";
    EXPECT_FALSE(laptop.shot(QStringLiteral("sync-monitor-done")).isEmpty());
    EXPECT_TRUE(laptop.waitText(en.syncMonitorEmptyDone(), QStringLiteral("syncMonitorBody"), 10s))
        << "once the finished sync drops out, the open monitor says the sync is complete";
    EXPECT_TRUE(laptop.waitGone({{"object", "syncStatusGlyph"}}, 10s)) << "and the rail's glyph is gone";

    // 6. The conversation is on the second computer now, first and last message included.
    ASSERT_TRUE(laptop.click({{"object", "desktop-modal-close"}}));
    ASSERT_TRUE(laptop.waitGone({{"object", "syncMonitorBody"}}));
    ASSERT_TRUE(laptop.openChat(QStringLiteral("Bob")));
    EXPECT_TRUE(laptop.waitText(historyLine(kMessages), QStringLiteral("chatTranscriptArea"), 20s));
    EXPECT_FALSE(laptop.shot(QStringLiteral("synced-chat")).isEmpty());

    // 7. The compact page answers at "/sync-history" with the same choice, and its back button leaves.
    ASSERT_TRUE(laptop.command({{"op", "push"}, {"location", "/sync-history"}}).value("ok").toBool());
    ASSERT_TRUE(laptop.waitFor({{"object", "syncHistoryPage"}}));
    EXPECT_TRUE(laptop.waitFor({{"within", "syncHistoryPage"}, {"object", "syncSibling_*"}}));
    EXPECT_TRUE(laptop.waitFor({{"within", "syncHistoryPage"}, {"object", "syncHistoryStart"}}));
    QTest::qWait(400);
    EXPECT_FALSE(laptop.shot(QStringLiteral("sync-history-page")).isEmpty());
    ASSERT_TRUE(laptop.click({{"within", "syncHistoryPage"}, {"type", "ostrel::AppBackButton"}}));
    EXPECT_TRUE(laptop.waitGone({{"object", "syncHistoryPage"}}));
}

/// The devices of `userId` whose keys the service holds.
QStringList keyedDevicesOf(StandIn& service, const QString& userId) {
    QStringList devices;
    for (const QVariantMap& row : service.query(QStringLiteral("SELECT device_id FROM device_keys WHERE user_id = ?"), {userId}))
        devices << row.value(QStringLiteral("device_id")).toString();
    return devices;
}

// Bob writes while Alice's laptop has no keys: his message is encrypted for her desk alone, and the
// laptop shows the placeholder. The desk's history brings the text into the laptop's open
// conversation, where it stays when the conversation is opened again.
TEST_F(Journey, history_sync_brings_the_text_of_a_message_that_arrived_undecryptable) {
    ASSERT_TRUE(service().setEncryption(kAlice, true));
    ASSERT_TRUE(service().setEncryption(kBob, true));
    App& desk = app(QStringLiteral("alice-desk"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(desk, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(eventually([&] { return keyedDevicesOf(service(), kAlice).size() == 1 && keyedDevicesOf(service(), kBob).size() == 1; },
                           15s))
        << "the desk and Bob's computer publish their keys";
    const QString deskDevice = keyedDevicesOf(service(), kAlice).value(0);

    // Alice turns encryption off elsewhere: her desk follows at its next start and keeps its keys
    // published; the laptop she signs in on now publishes none.
    ASSERT_TRUE(service().setEncryption(kAlice, false));
    ASSERT_TRUE(desk.quit());
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.waitFor({{"object", "chat-list"}}, 30s));
    App& laptop = app(QStringLiteral("alice-laptop"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(laptop, kAlice));
    const AppLocalizations& en = laptop.l10n();

    // Bob's words are encrypted for the desk alone: the desk reads them, the laptop cannot.
    const QString words = QStringLiteral("Meet me at the north gate at nine");
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(bob.sendText(words));
    ASSERT_TRUE(desk.waitText(words, QStringLiteral("chat-list"), 30s)) << "the desk decrypts the message";
    EXPECT_EQ(keyedDevicesOf(service(), kAlice), QStringList{deskDevice}) << "the laptop still has no keys";
    ASSERT_TRUE(laptop.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(laptop.waitText(en.chatEncryptedViewOnOtherDevice(), QStringLiteral("chatTranscriptArea"), 30s))
        << "the laptop shows the placeholder";
    EXPECT_FALSE(laptop.shot(QStringLiteral("undecryptable-placeholder")).isEmpty());

    // The laptop takes the desk's history while the conversation stays open behind the settings.
    ASSERT_TRUE(openSettings(laptop));
    ASSERT_TRUE(laptop.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"text", en.mePrivacySecurity()}}));
    ASSERT_TRUE(laptop.click({{"object", "privacySyncRow"}}));
    ASSERT_TRUE(laptop.waitFor({{"object", "syncHistoryDesktop"}}));
    ASSERT_TRUE(laptop.click({{"object", QString(QStringLiteral("syncSibling_") + deskDevice)}}));
    ASSERT_TRUE(laptop.waitFor({{"within", "syncHistoryDesktop"}, {"object", "syncSiblingCheck"}}));
    ASSERT_TRUE(laptop.click({{"object", "syncHistoryStart"}}));
    ASSERT_TRUE(laptop.waitGone({{"object", "syncHistoryDesktop"}}));
    ASSERT_TRUE(laptop.click({{"object", "settingsCloseDot"}}));
    ASSERT_TRUE(laptop.waitGone({{"object", "settingsWindow"}}));

    EXPECT_TRUE(laptop.waitText(words, QStringLiteral("chatTranscriptArea"), 60s)) << "the open conversation shows the text";
    EXPECT_FALSE(laptop.texts({{"object", "chatTranscriptArea"}}).join(QLatin1Char('\n')).contains(en.chatEncryptedViewOnOtherDevice()))
        << "and no placeholder";
    EXPECT_FALSE(laptop.shot(QStringLiteral("synced-text")).isEmpty());

    // Another conversation and back: the text stays.
    ASSERT_TRUE(laptop.openChat(QStringLiteral("Carol")));
    ASSERT_TRUE(laptop.openChat(QStringLiteral("Bob")));
    EXPECT_TRUE(laptop.waitText(words, QStringLiteral("chatTranscriptArea"), 10s));
    EXPECT_FALSE(laptop.texts({{"object", "chatTranscriptArea"}}).join(QLatin1Char('\n')).contains(en.chatEncryptedViewOnOtherDevice()));
}

}  // namespace
}  // namespace ostrel::journey
