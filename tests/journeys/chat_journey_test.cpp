// Two people chat through the running apps, as they would: each in their own app, with their own
// folders, against the stand-in service in its own process.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace ostrel::journey {
namespace {

TEST_F(Journey, two_people_chat_both_ways_and_each_sees_the_others_words) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));

    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.sendText(QStringLiteral("Hello Bob, lunch at noon?")));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Hello Bob, lunch at noon?"), QStringLiteral("chat-list")))
        << "the chat list shows the new message's preview";
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Hello Bob, lunch at noon?"), QStringLiteral("chatTranscriptArea")));
    ASSERT_TRUE(bob.sendText(QStringLiteral("Noon works, see you there")));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Noon works, see you there"), QStringLiteral("chat-list")))
        << "the answer reached Alice's app";
    ASSERT_TRUE(alice.waitText(QStringLiteral("Noon works, see you there"), QStringLiteral("chatTranscriptArea")))
        << "Alice's open chat shows the answer with no input of hers";
    EXPECT_TRUE(alice.waitText(QStringLiteral("Hello Bob, lunch at noon?"), QStringLiteral("chatTranscriptArea")));

    EXPECT_FALSE(alice.shot(QStringLiteral("chat")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("chat")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey

namespace ostrel::journey {
namespace {

/// Frames the service holds for `userId` (queued until that user's device acknowledges them) that
/// belong to `chatId`.
QStringList queuedFramesOf(StandIn& service, const QString& userId, const QString& chatId) {
    QStringList frames;
    for (const QVariantMap& row : service.query(QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? ORDER BY seq"), {userId})) {
        const QString frame = row.value(QStringLiteral("frame")).toString();
        if (frame.contains(chatId)) frames.append(frame);
    }
    return frames;
}

int publishedBundles(StandIn& service, const QString& userId) {
    const auto rows = service.query(QStringLiteral("SELECT COUNT(*) AS n FROM device_keys WHERE user_id = ?"), {userId});
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toInt();
}

// Encryption turned on elsewhere (the service's flag, as another device or an earlier install
// leaves it) must engage on these devices: each publishes its bundle, both headers show the closed
// lock, and what the service holds for the chat is ciphertext only. A device signed in later
// publishes its own bundle, shows the chat encrypted, and reads and writes in it at once.
TEST_F(Journey, with_encryption_on_the_service_holds_only_ciphertext_and_a_new_device_joins_the_conversation) {
    ASSERT_TRUE(service().setEncryption(kAlice, true));
    ASSERT_TRUE(service().setEncryption(kBob, true));
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    const QString chat = service().directChatId(kAlice, kBob);
    ASSERT_FALSE(chat.isEmpty());

    EXPECT_TRUE(eventually([&] { return publishedBundles(service(), kAlice) == 1 && publishedBundles(service(), kBob) == 1; }, 15s))
        << "each device publishes its identity and signed prekey once encryption is on for its user";
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    EXPECT_TRUE(alice.waitFor({{"within", "chatRoomHeader"}, {"object", "e2ee-encrypted"}}, 10s))
        << "Alice's header shows the closed lock";

    // Bob is away: what Alice sends waits in the service's queue for his device, and it must be
    // unreadable there.
    ASSERT_TRUE(bob.quit());
    const QString secret = QStringLiteral("The vault code is 4711");
    ASSERT_TRUE(alice.sendText(secret));
    ASSERT_TRUE(eventually([&] { return !queuedFramesOf(service(), kBob, chat).isEmpty(); }))
        << "the message waits for Bob's device";
    for (const QString& frame : queuedFramesOf(service(), kBob, chat)) {
        EXPECT_FALSE(frame.contains(QStringLiteral("vault code"))) << frame.toStdString();
        // The code alone could turn up inside a time stamp or a base64 run; the secret as written
        // cannot.
        EXPECT_FALSE(frame.contains(secret)) << frame.toStdString();
        EXPECT_TRUE(frame.contains(QStringLiteral("ciphertext"))) << frame.toStdString();
    }

    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(bob.waitFor({{"object", "chat-list"}}));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    EXPECT_TRUE(bob.waitText(secret, QStringLiteral("chatTranscriptArea"))) << "Bob's device decrypts what waited for it";
    EXPECT_TRUE(bob.waitFor({{"within", "chatRoomHeader"}, {"object", "e2ee-encrypted"}}, 10s))
        << "Bob's header shows the closed lock";
    ASSERT_TRUE(bob.sendText(QStringLiteral("Noted, thanks")));
    EXPECT_TRUE(alice.waitText(QStringLiteral("Noted, thanks"), QStringLiteral("chat-list"))) << "the answer reached Alice's app";
    EXPECT_TRUE(alice.waitText(QStringLiteral("Noted, thanks"), QStringLiteral("chatTranscriptArea"), 5s))
        << "and her open chat shows it";

    // Alice signs in on a second computer: it publishes its own bundle and shows the chat encrypted.
    App& laptop = app(QStringLiteral("alice-laptop"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(laptop, kAlice));
    ASSERT_TRUE(eventually([&] { return publishedBundles(service(), kAlice) == 2; }, 15s))
        << "the second device publishes its own bundle after signing in";
    ASSERT_TRUE(laptop.openChat(QStringLiteral("Bob")));
    EXPECT_TRUE(laptop.waitFor({{"within", "chatRoomHeader"}, {"object", "e2ee-encrypted"}}));

    // Both ways with the new device, within the time Bob's app would otherwise keep Alice's old
    // device list: the service told Bob's app of the new keys before it relayed the laptop's
    // message, so Bob's answer is encrypted for both of Alice's computers.
    ASSERT_TRUE(laptop.sendText(QStringLiteral("Hello from the laptop")));
    EXPECT_TRUE(bob.waitText(QStringLiteral("Hello from the laptop"), QStringLiteral("chatTranscriptArea")))
        << "Bob reads what the new device sends";
    ASSERT_TRUE(bob.sendText(QStringLiteral("Both of your computers read this")));
    EXPECT_TRUE(laptop.waitText(QStringLiteral("Both of your computers read this"), QStringLiteral("chatTranscriptArea")))
        << "the new device reads what is sent to it after its keys were published";
    EXPECT_TRUE(alice.waitText(QStringLiteral("Both of your computers read this"), QStringLiteral("chatTranscriptArea")))
        << "and so does the first";

    EXPECT_FALSE(alice.shot(QStringLiteral("encrypted")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("encrypted")).isEmpty());
    EXPECT_FALSE(laptop.shot(QStringLiteral("encrypted")).isEmpty());
}

/// Whether any file under `folder` holds `text` in its bytes.
bool anyFileHolds(const QString& folder, const QByteArray& text) {
    for (QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); files.hasNext();) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) return true;
    }
    return false;
}

// A caption typed with pictures in an encrypted chat: the pictures go as media do, and the words
// travel as an encrypted text of their own, so nothing the service stores holds them, and the
// peer's device reads both.
TEST_F(Journey, with_encryption_on_a_caption_typed_with_pictures_reaches_the_service_only_as_ciphertext) {
    ASSERT_TRUE(service().setEncryption(kAlice, true));
    ASSERT_TRUE(service().setEncryption(kBob, true));
    QTemporaryDir pictures;
    QStringList paths;
    for (const QString& name : {QStringLiteral("shore.png"), QStringLiteral("pier.png")}) {
        QImage picture(640, 400, QImage::Format_RGB32);
        picture.fill(name.startsWith(QLatin1Char('s')) ? QColor(70, 130, 200) : QColor(200, 160, 90));
        paths.append(pictures.filePath(name));
        ASSERT_TRUE(picture.save(paths.last()));
    }
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("ja")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    const QString chat = service().directChatId(kAlice, kBob);
    ASSERT_TRUE(eventually([&] { return publishedBundles(service(), kAlice) == 1 && publishedBundles(service(), kBob) == 1; }, 15s));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.waitFor({{"within", "chatRoomHeader"}, {"object", "e2ee-encrypted"}}, 10s));

    // Bob is away, so what Alice sends waits in the service's store for his device.
    ASSERT_TRUE(bob.quit());
    const QString caption = QStringLiteral("Two pictures from the lake");
    QJsonArray copied;
    for (const QString& path : paths) copied.append(path);
    ASSERT_TRUE(alice.command({{"op", "copy_files"}, {"paths", copied}}).value("ok").toBool());
    ASSERT_TRUE(alice.click({{"object", "composer-field"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("V"), true));
    ASSERT_TRUE(alice.waitFor({{"type", "ostrel::ComposerAttachmentTile"}})) << "the pictures wait in the composer";
    ASSERT_TRUE(alice.sendText(caption));
    ASSERT_TRUE(alice.waitGone({{"type", "ostrel::ComposerAttachmentTile"}}));
    ASSERT_TRUE(alice.waitText(caption, QStringLiteral("chatTranscriptArea"))) << "Alice sees her words";
    ASSERT_TRUE(eventually([&] {
        const QStringList frames = queuedFramesOf(service(), kBob, chat);
        return frames.size() >= 2 && std::any_of(frames.begin(), frames.end(), [](const QString& f) { return f.contains("shore.png"); });
    }, 30s))
        << "the words and the pictures wait for Bob's device";
    for (const QString& frame : queuedFramesOf(service(), kBob, chat)) {
        EXPECT_FALSE(frame.contains(QStringLiteral("pictures from the lake"))) << frame.toStdString();
    }
    EXPECT_FALSE(anyFileHolds(rootPath() + QStringLiteral("/service"), QByteArrayLiteral("pictures from the lake")))
        << "no file of the service holds the words";

    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(bob.waitFor({{"object", "chat-list"}}));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    EXPECT_TRUE(bob.waitText(caption, QStringLiteral("chatTranscriptArea"))) << "Bob's device decrypts the words";
    EXPECT_TRUE(bob.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::AttachmentStack"}}, 30s))
        << "and shows the pictures";

    EXPECT_FALSE(alice.shot(QStringLiteral("caption")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("caption")).isEmpty());
}

/// Whether any text shown under `within` contains `text`.
bool shows(App& app, const QString& text, const QString& within) {
    const QStringList texts = app.texts({{"object", within}});
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); });
}

// A recall takes the words back everywhere they were shown: both transcripts and both chat-list
// previews, and a restart of both apps brings none of them back.
TEST_F(Journey, a_recall_takes_the_text_out_of_both_transcripts_and_previews_also_after_a_restart) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("zh")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(alice.sendText(QStringLiteral("First words stay")));
    ASSERT_TRUE(bob.waitText(QStringLiteral("First words stay"), QStringLiteral("chatTranscriptArea")));
    const QString taken = QStringLiteral("Oops, wrong chat entirely");
    ASSERT_TRUE(alice.sendText(taken));
    ASSERT_TRUE(bob.waitText(taken, QStringLiteral("chatTranscriptArea")));
    ASSERT_TRUE(bob.waitText(taken, QStringLiteral("chat-list")));

    // Alice recalls it from her bubble's menu.
    ASSERT_TRUE(alice.command({{"op", "click"}, {"within", "chatTranscriptArea"}, {"type", "ostrel::MarkdownTextBlock"},
                               {"text", taken}, {"button", "right"}})
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"name", alice.l10n().chatActionRecall()}}));
    const QString notice = alice.l10n().chatRecallNoticeSelf();
    EXPECT_TRUE(alice.waitText(notice, QStringLiteral("chatTranscriptArea"))) << "Alice's transcript shows her recall";
    EXPECT_TRUE(alice.waitText(notice, QStringLiteral("chat-list"))) << "Alice's preview shows the recall, not the text";
    EXPECT_TRUE(bob.waitGone({{"within", "chatTranscriptArea"}, {"text", taken}})) << "the words leave Bob's transcript";
    EXPECT_TRUE(bob.waitGone({{"within", "chat-list"}, {"text", taken}})) << "and Bob's chat-list preview";
    EXPECT_FALSE(shows(alice, taken, QStringLiteral("chat-list")));
    EXPECT_FALSE(shows(alice, taken, QStringLiteral("chatTranscriptArea")));
    EXPECT_TRUE(shows(bob, QStringLiteral("First words stay"), QStringLiteral("chatTranscriptArea")));

    ASSERT_TRUE(alice.quit());
    ASSERT_TRUE(bob.quit());
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(alice.waitFor({{"object", "chat-list"}}));
    ASSERT_TRUE(bob.waitFor({{"object", "chat-list"}}));
    EXPECT_TRUE(alice.waitText(notice, QStringLiteral("chat-list"))) << "after a restart too";
    EXPECT_FALSE(shows(alice, taken, QStringLiteral("chat-list")));
    EXPECT_TRUE(bob.waitText(QStringLiteral("Alice"), QStringLiteral("chat-list")));
    EXPECT_FALSE(shows(bob, taken, QStringLiteral("chat-list"))) << "Bob's preview after a restart";
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    EXPECT_TRUE(alice.waitText(notice, QStringLiteral("chatTranscriptArea")));
    EXPECT_TRUE(bob.waitText(QStringLiteral("First words stay"), QStringLiteral("chatTranscriptArea")));
    EXPECT_FALSE(shows(alice, taken, QStringLiteral("chatTranscriptArea")));
    EXPECT_FALSE(shows(bob, taken, QStringLiteral("chatTranscriptArea")));

    EXPECT_FALSE(alice.shot(QStringLiteral("recalled")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("recalled")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
