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
    if (!app.sendText(text)) return ::testing::AssertionFailure() << "could not type";
    if (!peer.waitText(text, QStringLiteral("chatTranscriptArea")))
        return ::testing::AssertionFailure() << "the peer did not get " << text.toStdString();
    return ::testing::AssertionSuccess();
}

TEST_F(Journey, details_and_files_of_a_direct_chat_open_and_close_and_the_app_goes_on) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));

    // A landscape picture pasted into the chat, so the Files page has a row to click.
    ASSERT_TRUE(alice.command({{"op", "copy_image"}, {"width", 480}, {"height", 240}}).value("ok").toBool());
    ASSERT_TRUE(alice.click({{"object", "composer-field"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("V"), true));
    ASSERT_TRUE(alice.waitFor({{"object", "attach-confirm-send"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    ASSERT_TRUE(alice.waitGone({{"object", "attach-confirm-send"}}));
    ASSERT_TRUE(bob.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}))
        << "the picture reaches Bob";

    // Details of a direct chat: whatever page it leads to, the app lives on.
    ASSERT_TRUE(alice.launch(alice.l10n().profileModalTitle()));
    ASSERT_TRUE(alice.running()) << "Details crashed the app";
    EXPECT_FALSE(alice.shot(QStringLiteral("details")).isEmpty());
    alice.key(QStringLiteral("Escape"));
    EXPECT_TRUE(stillChatting(alice, bob, QStringLiteral("still here after Details")));

    // Files: the picture's row opens its viewer; closing both leaves a working app.
    ASSERT_TRUE(alice.launch(alice.l10n().downloadsTitle()));
    ASSERT_TRUE(alice.waitFor({{"object", "conversationFileRow"}})) << "the Files page lists the picture";
    EXPECT_FALSE(alice.shot(QStringLiteral("files")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "conversationFileRow"}}));
    ASSERT_TRUE(alice.running()) << "clicking a file crashed the app";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.running()) << "closing the viewer crashed the app";
    if (!alice.waitGone({{"object", "conversationFilesPage"}}, 3s)) ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    EXPECT_TRUE(alice.waitGone({{"object", "conversationFilesPage"}})) << "the Files sheet closes";
    EXPECT_TRUE(stillChatting(alice, bob, QStringLiteral("still here after Files")));

    // The same from the other side, in the other look.
    ASSERT_TRUE(bob.launch(bob.l10n().downloadsTitle()));
    ASSERT_TRUE(bob.waitFor({{"object", "conversationFileRow"}}));
    ASSERT_TRUE(bob.click({{"object", "conversationFileRow"}}));
    ASSERT_TRUE(bob.key(QStringLiteral("Escape")));
    if (!bob.waitGone({{"object", "conversationFilesPage"}}, 3s)) ASSERT_TRUE(bob.key(QStringLiteral("Escape")));
    EXPECT_TRUE(bob.waitGone({{"object", "conversationFilesPage"}}));
    EXPECT_TRUE(stillChatting(bob, alice, QStringLiteral("and Bob too")));

    EXPECT_FALSE(alice.shot(QStringLiteral("after-pages")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("after-pages")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
