// The conversation launcher's pages opened, used and closed in a running app: a page that is not
// there yet, a sheet closed while its row is still handling the click, and the app goes on working.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

namespace ostrel::journey {
namespace {

/// The app still answers and its chat still works both ways.
::testing::AssertionResult stillChatting(App& app, App& peer, const QString& text) {
    if (!app.running()) return ::testing::AssertionFailure() << app.name().toStdString() << "'s app ended";
    if (!app.waitFor({{"object", "composer-field"}})) return ::testing::AssertionFailure() << "the composer is gone";
    if (!app.sendText(text)) return ::testing::AssertionFailure() << "could not type into the composer";
    if (!peer.waitText(text, QStringLiteral("chatTranscriptArea")))
        return ::testing::AssertionFailure() << "the peer did not get " << text.toStdString();
    return ::testing::AssertionSuccess();
}

class PagesJourney : public Journey {
protected:
    /// Alice and Bob in their open chat, with a landscape picture Alice pasted into it, so the
    /// Files page has a row to click.
    void SetUp() override {
        Journey::SetUp();
        ASSERT_TRUE(startSignedIn(alice, kAlice));
        ASSERT_TRUE(startSignedIn(bob, kBob));
        ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
        ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
        ASSERT_TRUE(alice.command({{"op", "copy_image"}, {"width", 480}, {"height", 240}}).value("ok").toBool());
        ASSERT_TRUE(alice.click({{"object", "composer-field"}}));
        ASSERT_TRUE(alice.key(QStringLiteral("V"), true));
        ASSERT_TRUE(alice.waitFor({{"type", "ostrel::ComposerAttachmentTile"}})) << "the picture waits in the composer";
        ASSERT_TRUE(alice.key(QStringLiteral("Return")));
        ASSERT_TRUE(alice.waitGone({{"type", "ostrel::ComposerAttachmentTile"}}));
        ASSERT_TRUE(bob.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}))
            << "the picture reaches Bob";
    }

    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
};

// Details of a direct chat: whatever page it leads to (or none yet), the app lives on.
TEST_F(PagesJourney, details_of_a_direct_chat_open_and_close_and_the_app_goes_on) {
    ASSERT_TRUE(alice.launch(alice.l10n().profileModalTitle()));
    EXPECT_FALSE(alice.shot(QStringLiteral("details")).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    EXPECT_TRUE(alice.waitGone({{"object", "conversationLauncherRoute"}})) << "the launcher closes";
    EXPECT_TRUE(stillChatting(alice, bob, QStringLiteral("still here after Details")));
    ASSERT_TRUE(bob.launch(bob.l10n().profileModalTitle()));
    ASSERT_TRUE(bob.key(QStringLiteral("Escape")));
    EXPECT_TRUE(bob.waitGone({{"object", "conversationLauncherRoute"}}));
    EXPECT_TRUE(stillChatting(bob, alice, QStringLiteral("and Bob too")));
    EXPECT_FALSE(alice.shot(QStringLiteral("after-details")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("after-details")).isEmpty());
}

// Files: the picture's row opens its viewer; closing the viewer and the sheet leaves a working app.
TEST_F(PagesJourney, files_of_a_direct_chat_open_a_row_close_and_the_app_goes_on) {
    for (App* person : {&alice, &bob}) {
        SCOPED_TRACE(person->name().toStdString());
        App& peer = person == &alice ? bob : alice;
        ASSERT_TRUE(person->launch(person->l10n().downloadsTitle()));
        ASSERT_TRUE(person->waitFor({{"object", "conversationFileRow"}})) << "the Files page lists the picture";
        EXPECT_FALSE(person->shot(QStringLiteral("files")).isEmpty());
        ASSERT_TRUE(person->click({{"object", "conversationFileRow"}}));
        ASSERT_TRUE(person->running()) << "clicking a file crashed the app";
        ASSERT_TRUE(person->waitFor({{"object", "ImageViewerImage"}})) << "the picture opens in the image viewer";
        ASSERT_TRUE(person->click({{"object", "ImageViewerTitle"}}));
        ASSERT_TRUE(person->key(QStringLiteral("Escape")));
        ASSERT_TRUE(person->waitGone({{"object", "ImageViewerImage"}})) << "Escape closes the viewer";
        ASSERT_TRUE(person->key(QStringLiteral("Escape")));
        if (!person->waitGone({{"object", "conversationFilesPage"}}, 3s)) ASSERT_TRUE(person->key(QStringLiteral("Escape")));
        EXPECT_TRUE(person->waitGone({{"object", "conversationFilesPage"}})) << "the Files sheet closes";
        EXPECT_TRUE(stillChatting(*person, peer, QStringLiteral("still here after Files, ") + person->name()));
    }
    EXPECT_FALSE(alice.shot(QStringLiteral("after-files")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("after-files")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
