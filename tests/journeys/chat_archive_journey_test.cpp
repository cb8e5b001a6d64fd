// Chat archives driven as a person does: Alice, whose chat with Bob holds texts and a picture,
// exports her chats from the chat list's row menu and finds the archive among her downloads.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QDirIterator>
#include <QFileInfo>

namespace ostrel::journey {
namespace {

/// Every regular file under `root` whose name ends in `suffix`.
QStringList filesUnder(const QString& root, const QString& suffix) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix)) found.append(path);
    }
    found.sort();
    return found;
}

class ChatArchiveJourney : public Journey {
protected:
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
};

TEST_F(ChatArchiveJourney, chats_with_a_picture_are_exported_from_the_chat_list_into_the_downloads) {
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.sendText(QStringLiteral("archived hello")));
    ASSERT_TRUE(alice.command({{"op", "copy_image"}, {"width", 320}, {"height", 200}}).value("ok").toBool());
    ASSERT_TRUE(alice.click({{"object", "composer-field"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("V"), true));
    ASSERT_TRUE(alice.waitFor({{"type", "ostrel::ComposerAttachmentTile"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    ASSERT_TRUE(alice.waitGone({{"type", "ostrel::ComposerAttachmentTile"}}));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(bob.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}, 30s));
    ASSERT_TRUE(bob.sendText(QStringLiteral("archived reply")));
    ASSERT_TRUE(alice.waitText(QStringLiteral("archived reply"), QStringLiteral("chatTranscriptArea")));

    // 1. Export: the chat list's row menu opens the export page with that chat chosen; all chats go.
    const AppLocalizations& en = alice.l10n();
    ASSERT_TRUE(alice.command({{"op", "click"}, {"within", "chat-list"}, {"type", "ostrel::ChatListTile"},
                               {"text", "Bob"}, {"button", "right"}})
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"name", en.archiveExportTitle()}}));
    ASSERT_TRUE(alice.waitFor({{"object", "archiveSelectAllRow"}}, 20s));
    const QStringList summary = alice.texts({{"object", "archiveSelectedSummary"}});
    if (!summary.join(' ').startsWith(QStringLiteral("1 selected"))) {
        // Bob's chat alone was chosen and others are listed: choose them all.
        ASSERT_TRUE(alice.click({{"object", "archiveSelectAllRow"}}));
    }
    QTest::qWait(300);
    alice.shot(QStringLiteral("export-picker"));
    ASSERT_TRUE(alice.click({{"object", "archiveExportButton"}}));
    ASSERT_TRUE(alice.waitText(en.archiveExportDoneTitle(), {}, 60s));
    QTest::qWait(300);
    alice.shot(QStringLiteral("export-done"));
    const QStringList zips = filesUnder(alice.folder(), QStringLiteral(".zip"));
    ASSERT_EQ(zips.size(), 1) << "one archive landed in the downloads folder: " << zips.join(' ').toStdString();
    ASSERT_TRUE(zips.first().contains(QStringLiteral("/Downloads/")));
    ASSERT_TRUE(alice.click({{"object", "archiveViewInFiles"}}));
    ASSERT_TRUE(alice.waitGone({{"object", "archiveExportDesktop"}}));
    EXPECT_TRUE(alice.waitText(QFileInfo(zips.first()).fileName())) << "View shows the archive among the downloads";
}

}  // namespace
}  // namespace ostrel::journey
