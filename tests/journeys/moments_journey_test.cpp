// The moments tab in running apps against the stand-in service: posting with pictures from the
// post dialog, hearts, comments and replies reaching the author through the notify signal,
// deleting, hiding an author across a restart, what a block keeps out, paging to the end, and the
// cached feed offline.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QImage>
#include <QJsonArray>
#include <QPainter>

namespace ostrel::journey {
namespace {

/// A picture file on disk for the file dialog to pick.
QString writePicture(const QString& folder, const QString& name, QColor colour, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::white);
    painter.end();
    const QString path = folder + QLatin1Char('/') + name;
    return image.save(path) ? path : QString();
}

/// The moments tab, from the side rail.
::testing::AssertionResult openMoments(App& app) {
    if (!app.click({{"object", "railTabmoments"}})) return ::testing::AssertionFailure() << "no moments tab";
    if (!app.waitFor({{"object", "momentsPage"}})) return ::testing::AssertionFailure() << "no moments page";
    return ::testing::AssertionSuccess();
}

/// Adds a picture to the open post dialog through the desktop's file dialog.
::testing::AssertionResult addPicture(App& app, const QString& path) {
    if (!app.click({{"object", "publishMomentAddImage"}})) return ::testing::AssertionFailure() << "no Add image";
    // The dialog opens with its file name field focused; typed into without looking the dialog up.
    QTest::qWait(1500);
    if (!app.type({}, path)) return ::testing::AssertionFailure() << "no file dialog";
    if (!app.key(QStringLiteral("Return"))) return ::testing::AssertionFailure() << "the dialog kept Enter";
    return ::testing::AssertionSuccess();
}

class MomentsJourney : public Journey {
protected:
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("ja")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
};

// Alice posts, Bob hearts and comments, Alice sees it; comments and the moment are deleted, and
// Bob hides Alice for good.
TEST_F(MomentsJourney, a_moment_is_posted_hearted_commented_hidden_and_deleted) {
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(openMoments(alice));
    ASSERT_TRUE(alice.waitText(alice.l10n().momentsEmptyTitle())) << "the empty state";
    EXPECT_FALSE(alice.shot(QStringLiteral("empty")).isEmpty());

    // 1. Two pictures and a text from the post dialog.
    const QString folder = outputFolder();
    const QString red = writePicture(folder, QStringLiteral("red.png"), QColor(200, 40, 40), 640, 480);
    const QString blue = writePicture(folder, QStringLiteral("blue.png"), QColor(40, 60, 200), 480, 640);
    ASSERT_FALSE(red.isEmpty());
    ASSERT_TRUE(alice.click({{"object", "momentsPost"}}));
    ASSERT_TRUE(alice.type({{"object", "publishMomentText"}}, QStringLiteral("Sunny day by the river")));
    ASSERT_TRUE(addPicture(alice, red));
    ASSERT_TRUE(alice.waitFor({{"object", "publishThumb"}}));
    ASSERT_TRUE(addPicture(alice, blue));
    ASSERT_TRUE(alice.waitFor({{"object", "publishThumb"}, {"index", 1}})) << "two pictures wait in the dialog";
    EXPECT_FALSE(alice.shot(QStringLiteral("post-dialog")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "publishMomentPost"}}));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Sunny day by the river"), QStringLiteral("momentsList")));

    ASSERT_TRUE(openMoments(bob));
    ASSERT_TRUE(bob.click({{"object", "momentsRefresh"}}));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Sunny day by the river"), QStringLiteral("momentsList")));
    ASSERT_TRUE(bob.key(QStringLiteral("R"), true)) << "the refresh shortcut";
    const QJsonObject grid = bob.command({{"op", "find"}, {"type", "ostrel::MomentImageGrid"}});
    ASSERT_EQ(grid.value("count").toInt(), 1) << "one card with pictures";
    EXPECT_EQ(grid.value("rect").toArray().at(3).toInt(), 100) << "two pictures: a row of thumbnails";

    // 2. A heart, a comment and a reply to it; Alice's feed reloads on the notify signal.
    ASSERT_TRUE(bob.click({{"object", "momentHeartPill"}}));
    ASSERT_TRUE(bob.click({{"object", "momentCommentPill"}}));
    ASSERT_TRUE(bob.type({{"object", "momentCommentField"}}, QStringLiteral("Lovely")));
    ASSERT_TRUE(bob.key(QStringLiteral("Return"), true));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Bob: Lovely"), QStringLiteral("momentsList")));
    ASSERT_TRUE(bob.click({{"object", "momentCommentRow"}}));
    ASSERT_TRUE(bob.waitFor({{"object", "momentReplyChip"}}));
    ASSERT_TRUE(bob.type({{"object", "momentCommentField"}}, QStringLiteral("Wish I was there")));
    EXPECT_FALSE(bob.shot(QStringLiteral("composer")).isEmpty());
    ASSERT_TRUE(bob.key(QStringLiteral("Return"), true));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Bob replied to Bob: Wish I was there"), QStringLiteral("momentsList")));
    EXPECT_FALSE(bob.shot(QStringLiteral("comments")).isEmpty());
    const QString replyConnector = alice.l10n().momentsReplyConnector();
    ASSERT_TRUE(alice.waitText(QStringLiteral("Bob") + replyConnector + QStringLiteral("Bob"), QStringLiteral("momentsList"), 30s))
        << "the comment's signal reloads the author's feed";
    EXPECT_EQ(alice.texts({{"object", "momentHeartPill"}}).join(QLatin1Char(' ')), QStringLiteral("1"));
    EXPECT_EQ(service().query("SELECT COUNT(*) AS n FROM moment_reactions").value(0).value("n").toInt(), 1);
    EXPECT_FALSE(alice.shot(QStringLiteral("comments")).isEmpty());

    // 3. Alice deletes Bob's comment; Bob hides Alice, and keeps her hidden across a restart.
    ASSERT_TRUE(alice.command({{"op", "click"}, {"object", "momentCommentRow"}, {"button", "right"}}).value("ok").toBool());
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"name", alice.l10n().momentsDeleteComment()}}));
    ASSERT_TRUE(eventually([&] { return service().query("SELECT COUNT(*) AS n FROM moment_comments").value(0).value("n").toInt() == 1; }))
        << "the comment is gone from the service";
    ASSERT_TRUE(bob.command({{"op", "click"}, {"object", "momentAuthorName"}, {"button", "right"}}).value("ok").toBool());
    ASSERT_TRUE(bob.waitFor({{"object", "contextMenuRow"}, {"name", bob.l10n().momentsHideAuthor()}}));
    EXPECT_FALSE(bob.shot(QStringLiteral("hide-menu")).isEmpty());
    ASSERT_TRUE(bob.click({{"object", "contextMenuRow"}, {"name", bob.l10n().momentsHideAuthor()}}));
    ASSERT_TRUE(bob.waitText(bob.l10n().momentsEmptyTitle())) << "Alice's moments vanish at once";
    ASSERT_TRUE(eventually([&] {
        return service().query("SELECT author_id FROM moment_ignored_authors WHERE user_id = ?", {kBob}).size() == 1;
    })) << "the hidden author reaches the service";
    ASSERT_TRUE(bob.quit());
    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(openMoments(bob));
    ASSERT_TRUE(bob.waitText(bob.l10n().momentsEmptyTitle())) << "still hidden after a restart";

    // 6. Alice deletes her moment behind the confirmation.
    ASSERT_TRUE(alice.click({{"object", "momentMore"}}));
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"name", alice.l10n().commonDelete()}}));
    ASSERT_TRUE(alice.waitText(alice.l10n().momentsDeleteConfirmTitle()));
    ASSERT_TRUE(alice.click({{"type", "ostrel::AppButton"}, {"text", alice.l10n().commonDelete()}}));
    ASSERT_TRUE(alice.waitText(alice.l10n().momentsEmptyTitle()));
    EXPECT_TRUE(service().query("SELECT id FROM moments").isEmpty());
}

/// Whether any text shown under `within` contains `text`.
bool showsText(App& app, const QString& text, const QString& within) {
    const QStringList texts = app.texts({{"object", within}});
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(text); });
}

// Alice blocks Bob: his earlier comment leaves her screen, his comment, reply and heart on the
// moment his feed still shows are refused in words (the heart quietly), nothing of his reaches
// her, and a group he makes with her is refused with a message.
TEST_F(MomentsJourney, a_block_keeps_the_blocked_person_off_the_blockers_moments_and_out_of_new_groups) {
    const auto posted = service().callAs(kAlice, "POST", QStringLiteral("/v1/moments"), {{"text", "Picnic on Sunday?"}});
    ASSERT_TRUE(posted);
    const QString moment = posted->value("moment").toObject().value("id").toString();
    ASSERT_TRUE(service().callAs(kBob, "POST", QStringLiteral("/v1/moments/") + moment + QStringLiteral("/comments"),
                                 {{"text", "Earlier words"}}));
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(openMoments(alice));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Earlier words"), QStringLiteral("momentsList")));
    ASSERT_TRUE(openMoments(bob));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Picnic on Sunday?"), QStringLiteral("momentsList")));

    // 1. Alice blocks Bob from his profile; her feed, loaded before, drops his comment at once.
    const AppLocalizations& texts = alice.l10n();
    ASSERT_TRUE(alice.click({{"object", "railTabcontacts"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "contactRow"}, {"name", QStringLiteral("Bob")}}));
    ASSERT_TRUE(alice.command({{"op", "click"}, {"object", "contactRow"}, {"name", QStringLiteral("Bob")}, {"button", "right"}})
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"name", texts.contactsViewProfile()}}));
    ASSERT_TRUE(alice.click({{"object", "actionTitle"}, {"text", texts.profileReportOrBlock()}}));
    // In Japanese the menu's title row holds the word for Block too: the entry is the last match.
    const QJsonObject blockRow{{"object", "contextMenuRow"}, {"name", texts.profileBlockUser()}};
    ASSERT_TRUE(alice.waitFor(blockRow));
    const int blockRows =
        alice.command({{"op", "find"}, {"object", "contextMenuRow"}, {"name", texts.profileBlockUser()}}).value("count").toInt();
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"name", texts.profileBlockUser()}, {"index", blockRows - 1}}));
    ASSERT_TRUE(alice.click({{"type", "ostrel::AppButton"}, {"text", texts.profileBlockUser()}}));
    ASSERT_TRUE(eventually([&] {
        return !service().query(QStringLiteral("SELECT 1 FROM user_blocks WHERE user_id = ? AND blocked_id = ?"), {kAlice, kBob}).isEmpty();
    })) << "the block reached the service";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(openMoments(alice));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Picnic on Sunday?"), QStringLiteral("momentsList")));
    EXPECT_TRUE(eventually([&] { return !showsText(alice, QStringLiteral("Earlier words"), QStringLiteral("momentsList")); }))
        << "the blocked person's earlier comment is hidden";

    // 2. Bob's feed still holds the moment: a heart, a comment and a reply are each refused.
    const QString refusal = QStringLiteral("The author of this moment doesn't take comments from you.");
    const QJsonObject refusalSnack{{"object", "snackText"}, {"text", refusal}};
    ASSERT_TRUE(bob.click({{"object", "momentHeartPill"}}));
    ASSERT_TRUE(bob.click({{"object", "momentCommentPill"}}));
    ASSERT_TRUE(bob.type({{"object", "momentCommentField"}}, QStringLiteral("After the block")));
    ASSERT_TRUE(bob.key(QStringLiteral("Return"), true));
    ASSERT_TRUE(bob.waitFor(refusalSnack)) << "the comment is refused in words";
    EXPECT_FALSE(bob.shot(QStringLiteral("comment-refused")).isEmpty());
    ASSERT_TRUE(bob.waitGone(refusalSnack, 30s));
    ASSERT_TRUE(bob.click({{"object", "momentCommentRow"}}));
    ASSERT_TRUE(bob.waitFor({{"object", "momentReplyChip"}}));
    ASSERT_TRUE(bob.type({{"object", "momentCommentField"}}, QStringLiteral(" and a reply")));
    ASSERT_TRUE(bob.key(QStringLiteral("Return"), true));
    ASSERT_TRUE(bob.waitFor(refusalSnack)) << "the reply is refused in words";
    EXPECT_TRUE(eventually([&] { return bob.texts({{"object", "momentHeartPill"}}) == QStringList{QStringLiteral("0")}; }))
        << "the refused heart rolls back";
    EXPECT_EQ(service().query("SELECT COUNT(*) AS n FROM moment_comments").value(0).value("n").toInt(), 1);
    EXPECT_EQ(service().query("SELECT COUNT(*) AS n FROM moment_reactions").value(0).value("n").toInt(), 0);
    EXPECT_FALSE(showsText(alice, QStringLiteral("After the block"), QStringLiteral("momentsList")));
    EXPECT_NE(alice.texts({{"object", "momentHeartPill"}}).join(QLatin1Char(' ')), QStringLiteral("1")) << "no heart of his counts";
    EXPECT_FALSE(alice.shot(QStringLiteral("blocker")).isEmpty());
    ASSERT_TRUE(bob.click({{"object", "momentsRefresh"}}));
    EXPECT_TRUE(bob.waitText(bob.l10n().momentsEmptyTitle())) << "a reload no longer shows Bob the moment";

    // 3. A group Bob makes with Alice is refused with a message; none is made.
    const QJsonObject create{{"object", "contextMenuRow"}, {"name", bob.l10n().chatCreateGroup()}};
    const QJsonObject pickAlice{{"object", "friendPickerRow"}, {"text", QStringLiteral("Alice")}};
    ASSERT_TRUE(bob.click({{"object", "railTabchat"}}));
    ASSERT_TRUE(bob.click({{"object", "plusActionsMenu"}}));
    ASSERT_TRUE(bob.click(create));
    ASSERT_TRUE(bob.waitFor(pickAlice));
    ASSERT_TRUE(bob.type({{"object", "create-group-name"}}, QStringLiteral("Picnic crew")));
    ASSERT_TRUE(bob.click(pickAlice));
    ASSERT_TRUE(bob.click({{"object", "create-group-action"}}));
    ASSERT_TRUE(bob.waitFor({{"object", "snackText"},
                             {"text", bob.l10n().chatGroupCreateFailed(QStringLiteral("Alice can't be added to a group by you."))}}))
        << "the refusal names Alice";
    EXPECT_FALSE(bob.shot(QStringLiteral("group-refused")).isEmpty());
    EXPECT_TRUE(service().query(QStringLiteral("SELECT id FROM conversations WHERE type = 'group'")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "railTabchat"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "chat-list"}}));
    EXPECT_FALSE(showsText(alice, QStringLiteral("Picnic crew"), QStringLiteral("chat-list")));
}

// Pages of 30 to the end, then the cached first page when the service is gone.
TEST_F(MomentsJourney, paging_reaches_the_end_and_the_cache_shows_while_offline) {
    for (int i = 1; i <= 95; ++i) {
        ASSERT_TRUE(service().callAs(kCarol, "POST", QStringLiteral("/v1/moments"),
                                     {{"text", QStringLiteral("Seed %1").arg(i)}}))
            << i;
    }
    ASSERT_TRUE(service().callAs(kCarol, "POST", QStringLiteral("/v1/moments"),
                                 {{"text", QStringLiteral("Report attached")},
                                  {"files", QJsonArray{QJsonObject{{"url", "uploads/report.pdf"}, {"name", "report.pdf"},
                                                                   {"size", 1536}, {"mime", "application/pdf"}}}}}));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(openMoments(bob));
    ASSERT_TRUE(bob.waitText(QStringLiteral("report.pdf"), QStringLiteral("momentsList")));
    EXPECT_FALSE(bob.shot(QStringLiteral("files")).isEmpty());

    // 4. Down to the end; the list never holds a moment twice (its rows are keyed by id).
    ASSERT_TRUE(bob.click({{"object", "momentTime"}}));
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        ASSERT_TRUE(bob.key(QStringLiteral("PageDown")));
        ended = bob.command({{"op", "find"}, {"object", "momentsNoMore"}}).value("count").toInt() > 0;
    }
    ASSERT_TRUE(ended) << "No more moments";
    EXPECT_TRUE(bob.waitText(QStringLiteral("Seed 1"), QStringLiteral("momentsList")));
    EXPECT_EQ(bob.texts({{"text", "Seed 2"}, {"within", "momentsList"}}).count(QStringLiteral("Seed 2")), 1);

    // 5. The service goes away; the first page comes from the cache, with the error over it.
    ASSERT_TRUE(bob.quit());
    service().stop();
    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(openMoments(bob));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Report attached"), QStringLiteral("momentsList"))) << "the cached page";
    ASSERT_TRUE(bob.waitFor({{"object", "momentsErrorBar"}}, 60s)) << "the failed reload over the kept list";
    EXPECT_FALSE(bob.shot(QStringLiteral("offline")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
