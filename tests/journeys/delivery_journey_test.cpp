// Who a message reaches, as people meet it: a device signed in but not connected yet still gets
// what was written meanwhile, and someone blocked reaches neither the screen nor the cache of the
// person who blocked them, on any of that person's computers.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/people.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace ostrel::journey {
namespace {

/// Whether any text shown under `within` (empty: anywhere) contains `text`.
bool onScreen(App& app, const QString& text, const QString& within = {}) {
    // An empty selector asks for the texts of the whole app. This is a single look with no
    // waiting, so a false result means something only once the caller has waited for a later
    // event.
    const QStringList texts = app.texts(within.isEmpty() ? QJsonObject{} : QJsonObject{{"object", within}});
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); });
}

/// How many messages the installation keeps whose body holds `text`, read-only; -1 when its
/// database cannot be read.
int cachedMessagesWith(const App& app, const QString& text) {
    QString path;
    // The search must find exactly one messages.sqlite below the app's folder. With none, or with
    // a second one after the first, it is unclear which cache to count in, and the answer is -1
    // instead of a misleading 0.
    QDirIterator it(app.folder(), {QStringLiteral("messages.sqlite")}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext()) path = it.next();
    if (path.isEmpty() || it.hasNext()) return -1;
    // Qt keeps connections in a process-wide registry by name, so the app's name keeps the
    // connections of two devices apart.
    const QString connection = QStringLiteral("delivery-journey-") + app.name();
    int count = -1;
    {
        // The inner scope destroys the query and the database handle before removeDatabase below.
        // Qt warns that a connection is still in use if either outlives its removal.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QStringLiteral("file:%1?mode=ro").arg(path));
        // Without QSQLITE_OPEN_URI the "file:...?mode=ro" name would be taken as a plain file
        // name. The app may be writing at the same moment, so a locked database is retried for up
        // to 2000 ms.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT COUNT(*) FROM messages WHERE body_json LIKE ?"));
            // The text goes between two % signs to match anywhere in the body. A % or _ inside it
            // would act as a wildcard too, so callers pass plain words.
            query.addBindValue(QString(QLatin1Char('%') + text + QLatin1Char('%')));
            if (query.exec() && query.next()) count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return count;
}

/// Messages of `senderId` the service accepted.
int acceptedFrom(StandIn& service, const QString& senderId) {
    const auto rows = service.query(QStringLiteral("SELECT COUNT(*) AS n FROM ws_message_ids WHERE sender_id = ?"), {senderId});
    // COUNT(*) gives a row even when nothing matches, so a missing row is reported as -1 and not
    // mistaken for zero messages.
    return rows.isEmpty() ? -1 : rows.first().value(QStringLiteral("n")).toInt();
}

TEST_F(Journey, a_peer_writes_between_a_devices_sign_in_and_its_first_socket_and_the_device_shows_the_message) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));

    // Bob's new computer: its installation id is there before its first start, so the journey can
    // sign it in first and let Alice write before its app ever opens a socket.
    App& bob = app(QStringLiteral("bob-new"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    // The same id goes into the preferences file and into the sign-in below. If the two differed,
    // the message would wait for another device than the one Bob's app starts as.
    const QString device = QStringLiteral("7a0d6c4e-2f51-4b8e-9c3a-5d1e8f20b6a4");
    {
        // The block ends the file's life, which flushes and closes it before Bob's app starts and
        // reads it.
        QDir().mkpath(bob.folder() + QStringLiteral("/data/Ostrel"));
        QFile prefs(bob.folder() + QStringLiteral("/data/Ostrel/preferences.json"));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(QJsonDocument(QJsonObject{{"device_id", device}}).toJson());
    }
    // This has to come before Alice writes: the case under test is a device the service already
    // knows but that has no socket yet.
    ASSERT_FALSE(service().accessTokenFor(kBob, device).isEmpty()) << "Bob's new computer is signed in";

    const QString words = QStringLiteral("Welcome to the new laptop, Bob");
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.sendText(words));
    // Alice has sent nothing else, so the count goes from 0 to 1. Waiting for it keeps Bob's app
    // from starting before the message is at the service.
    ASSERT_TRUE(eventually([&] { return acceptedFrom(service(), kAlice) == 1; })) << "the service accepted it";

    ASSERT_TRUE(startSignedIn(bob, kBob));
    EXPECT_TRUE(bob.waitText(words, QStringLiteral("chat-list"))) << "the chat list previews it in the first session";
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    EXPECT_TRUE(bob.waitText(words, QStringLiteral("chatTranscriptArea")));
    EXPECT_TRUE(bob.waitText(words, QStringLiteral("chat-list"))) << "and keeps the preview once the chat is open";
    EXPECT_FALSE(bob.shot(QStringLiteral("first-socket")).isEmpty());
    // Exactly 1 also rules out a second copy stored when the chat was opened, and -1 for an
    // unreadable cache fails as well.
    EXPECT_EQ(cachedMessagesWith(bob, words), 1) << "and keeps it";

    // Alice sends nothing more, so the second session has to show the same message again in both
    // the list and the chat.
    ASSERT_TRUE(bob.quit());
    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(bob.waitFor({{"object", "chat-list"}}));
    EXPECT_TRUE(bob.waitText(words, QStringLiteral("chat-list"))) << "after a restart too";
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    EXPECT_TRUE(bob.waitText(words, QStringLiteral("chatTranscriptArea")));
}

TEST_F(Journey, block_the_blocked_persons_next_message_reaches_neither_screen_nor_cache_on_both_devices) {
    App& desk = app(QStringLiteral("alice-desk"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& laptop = app(QStringLiteral("alice-laptop"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& carol = app(QStringLiteral("carol"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    // Both desk and laptop sign in as Alice but keep separate folders, so each has its own cache
    // to check.
    ASSERT_TRUE(startSignedIn(desk, kAlice));
    ASSERT_TRUE(startSignedIn(laptop, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(startSignedIn(carol, kCarol));

    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(bob.sendText(QStringLiteral("Before the block")));
    ASSERT_TRUE(laptop.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(laptop.waitText(QStringLiteral("Before the block"), QStringLiteral("chatTranscriptArea")));
    // Both devices must hold this message before the block, or the later check that it stays in
    // each cache could fail for lateness alone.
    ASSERT_TRUE(desk.waitText(QStringLiteral("Before the block"), QStringLiteral("chat-list")));

    // Alice blocks Bob on her desk computer; the laptop keeps his chat open.
    const AppLocalizations& texts = desk.l10n();
    ASSERT_TRUE(desk.click({{"object", "railTabcontacts"}}));
    ASSERT_TRUE(desk.waitFor(contactRow(QStringLiteral("Bob"))));
    ASSERT_TRUE(desk.command({{"op", "click"}, {"object", "contactRow"}, {"name", QStringLiteral("Bob")}, {"button", "right"}})
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(desk.click({{"object", "contextMenuRow"}, {"name", texts.contactsViewProfile()}}));
    ASSERT_TRUE(desk.click({{"object", "actionTitle"}, {"text", texts.profileReportOrBlock()}}));
    ASSERT_TRUE(desk.click({{"object", "contextMenuRow"}, {"name", texts.profileBlockUser()}}));
    // The menu row and the confirming button carry the same text, so the button is picked by its
    // type.
    ASSERT_TRUE(desk.click({{"type", "ostrel::AppButton"}, {"text", texts.profileBlockUser()}}));
    // Bob may write only after the block is stored; a message sent earlier could rightly be
    // delivered.
    ASSERT_TRUE(eventually([&] {
        return !service().query(QStringLiteral("SELECT 1 FROM user_blocks WHERE user_id = ? AND blocked_id = ?"), {kAlice, kBob}).isEmpty();
    })) << "the block reached the service";
    ASSERT_TRUE(desk.key(QStringLiteral("Escape")));
    // Carol's message is awaited in the chat list later, so the desk goes back to the chat tab.
    ASSERT_TRUE(desk.click({{"object", "railTabchat"}}));

    const QString blocked = QStringLiteral("Please answer me, Alice");
    ASSERT_TRUE(bob.sendText(blocked));
    // Two counts "Before the block" and this message. It shows that Bob's send did get through to
    // the service, so its absence at Alice's is not just a failed send.
    ASSERT_TRUE(eventually([&] { return acceptedFrom(service(), kBob) == 2; })) << "the service accepted Bob's message";
    // Carol writes after Bob: once her words are on both of Alice's screens, Bob's would be too.
    ASSERT_TRUE(carol.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(carol.sendText(QStringLiteral("Carol here, after Bob")));
    ASSERT_TRUE(desk.waitText(QStringLiteral("Carol here, after Bob"), QStringLiteral("chat-list")));
    ASSERT_TRUE(laptop.waitText(QStringLiteral("Carol here, after Bob"), QStringLiteral("chat-list")));

    for (App* device : {&desk, &laptop}) {
        SCOPED_TRACE(device->name().toStdString());
        EXPECT_FALSE(onScreen(*device, blocked)) << "nothing of Bob's new message on screen";
        // An unreadable cache gives -1, so it cannot pass as an empty one.
        EXPECT_EQ(cachedMessagesWith(*device, blocked), 0) << "nor in the cache";
        EXPECT_EQ(cachedMessagesWith(*device, QStringLiteral("Before the block")), 1) << "what came before stays";
    }
    // The queue is searched by Alice's user id, not by device, so one query covers both computers.
    EXPECT_TRUE(service()
                    .query(QStringLiteral("SELECT 1 FROM ws_queue WHERE user_id = ? AND frame LIKE ?"),
                           {kAlice, QStringLiteral("%Please answer me%")})
                    .isEmpty())
        << "the service keeps nothing of it for Alice";
    // Had the laptop left Bob's chat, the missing message in its transcript would prove little.
    EXPECT_TRUE(onScreen(laptop, QStringLiteral("Before the block"), QStringLiteral("chatTranscriptArea")))
        << "the laptop's open chat is still the one with Bob";
    EXPECT_FALSE(desk.shot(QStringLiteral("blocked")).isEmpty());
    EXPECT_FALSE(laptop.shot(QStringLiteral("blocked-open-chat")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
