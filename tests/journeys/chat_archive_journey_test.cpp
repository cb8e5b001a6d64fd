// Chat archives driven as a person does: Alice exports her chats from the chat list, then on a
// fresh installation of her account restores the zip from the privacy settings; the room shows the
// restored messages and picture, and restoring the same zip again adds no message and no file.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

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

/// The files of the installation's downloads folder (where restored pictures land).
QStringList downloadedFiles(const App& app) {
    QStringList found;
    for (const QString& path : filesUnder(app.folder(), QString()))
        if (path.contains(QStringLiteral("/Downloads/")) && !QFileInfo(path).fileName().startsWith('.')) found.append(path);
    return found;
}

/// The message rows the installation stored, read-only; -1 when the database cannot be read.
int storedMessages(const App& app) {
    const QStringList databases = filesUnder(app.folder(), QStringLiteral("/messages.sqlite"));
    if (databases.size() != 1) return -1;
    const QString connection = QStringLiteral("archive-journey-") + app.name();
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QStringLiteral("file:%1?mode=ro").arg(databases.first()));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM messages")) && query.next()) count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return count;
}

class ChatArchiveJourney : public Journey {
protected:
    static bool openPrivacy(App& app) {
        return app.click({{"object", "railAvatar"}}) && app.click({{"object", "contextMenuRow"}, {"index", 0}}) &&
               app.waitFor({{"object", "settingsWindow"}}) &&
               app.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"},
                          {"text", app.l10n().mePrivacySecurity()}}) &&
               app.waitFor({{"object", "privacyImportRow"}});
    }

    /// From the privacy page: the restore page, the zip typed into the file dialog, the preview's
    /// Restore, and Done once the restore completes.
    static ::testing::AssertionResult restore(App& app, const QString& zip) {
        if (!app.click({{"object", "privacyImportRow"}}) || !app.waitFor({{"object", "archiveImportDesktop"}}))
            return ::testing::AssertionFailure() << "no restore page";
        if (!app.click({{"object", "archiveImportPrimary"}}) || !app.waitFor({{"object", "fileNameEdit"}}))
            return ::testing::AssertionFailure() << "no file dialog";
        if (!app.type({{"object", "fileNameEdit"}}, zip) || !app.key(QStringLiteral("Return")))
            return ::testing::AssertionFailure() << "could not choose the zip";
        if (!app.waitFor({{"object", "archiveSelectAllRow"}}, 20s)) return ::testing::AssertionFailure() << "no preview";
        QTest::qWait(300);
        app.shot(QStringLiteral("restore-preview"));
        if (!app.click({{"object", "archiveImportPrimary"}, {"text", app.l10n().archiveImportAction()}}))
            return ::testing::AssertionFailure() << "no Restore button";
        if (!app.waitFor({{"object", "archiveImportDone"}}, 60s)) return ::testing::AssertionFailure() << "the restore did not finish";
        app.shot(QStringLiteral("restore-done"));
        if (!app.click({{"object", "archiveImportDone"}}) || !app.waitGone({{"object", "archiveImportDesktop"}}))
            return ::testing::AssertionFailure() << "Done did not close the page";
        return ::testing::AssertionSuccess();
    }

    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& fresh = app(QStringLiteral("alice-fresh"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
};

TEST_F(ChatArchiveJourney, chats_exported_from_the_list_are_restored_once_on_a_fresh_installation) {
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

    // 2. A fresh installation of the account has no history of the chat until it restores the zip.
    ASSERT_TRUE(startSignedIn(fresh, kAlice));
    ASSERT_TRUE(fresh.openChat(QStringLiteral("Bob")));
    EXPECT_FALSE(fresh.waitText(QStringLiteral("archived hello"), QStringLiteral("chatTranscriptArea"), 2s));
    ASSERT_TRUE(openPrivacy(fresh));
    ASSERT_TRUE(restore(fresh, zips.first()));
    ASSERT_TRUE(fresh.key(QStringLiteral("Escape")));
    ASSERT_TRUE(fresh.waitGone({{"object", "settingsWindow"}}));
    ASSERT_TRUE(fresh.openChat(QStringLiteral("Bob")));
    EXPECT_TRUE(fresh.waitText(QStringLiteral("archived hello"), QStringLiteral("chatTranscriptArea"), 20s));
    EXPECT_TRUE(fresh.waitText(QStringLiteral("archived reply"), QStringLiteral("chatTranscriptArea")));
    EXPECT_TRUE(fresh.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}))
        << "the restored picture shows in the room";
    QTest::qWait(500);
    fresh.shot(QStringLiteral("restored-room"));

    // 3. Restoring the same zip again stores nothing new.
    const int rows = storedMessages(fresh);
    ASSERT_GE(rows, 3) << "the two texts and the picture are stored";
    const QStringList files = downloadedFiles(fresh);
    ASSERT_FALSE(files.isEmpty()) << "the restored picture landed in the downloads folder";
    ASSERT_TRUE(openPrivacy(fresh));
    ASSERT_TRUE(restore(fresh, zips.first()));
    EXPECT_EQ(downloadedFiles(fresh), files) << "no second copy of the picture";
    EXPECT_EQ(storedMessages(fresh), rows) << "no message stored twice";
}

}  // namespace
}  // namespace ostrel::journey
