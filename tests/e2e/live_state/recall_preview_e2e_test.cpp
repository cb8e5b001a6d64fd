// What the chat list shows after a recall, on both sides and after both apps restart, with the
// chat list wired as the running app wires it.
#include "app/core/providers/message_repository_providers.h"
#include "app/core/text/preview_for_message.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/live_state/live_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class RecallPreviewE2e : public ::testing::Test {
protected:
    void SetUp() override {
        service::createDevUser(fixture.service(), QStringLiteral("Alice"), alice.userId);
        service::createDevUser(fixture.service(), QStringLiteral("Bob"), bob.userId);
        chat = fixture.service().realtime().ensureDirectChat(alice.userId, bob.userId);
        startBoth();
    }

    void startBoth() {
        alice.start();
        bob.start();
        ASSERT_TRUE(waitUntil(fixture, [&] { return alice.connected() && bob.connected(); }));
        ASSERT_TRUE(waitUntil(fixture, [&] { return settled(alice) && settled(bob); }));
    }
    bool settled(LiveDevice& device) {
        return *device.container->read(chatCursorRepositoryProvider) && !device.list().hydrating() &&
               !device.list().state().loading && device.row(chat).has_value();
    }
    QString preview(LiveDevice& device) {
        const std::optional<Chat> row = device.row(chat);
        return row ? row->lastMessagePreview : QStringLiteral("<no row>");
    }
    /// Alice writes `text`; both lists show it. Gives the message's id.
    QString say(const QString& text) {
        MessageNotifier& mine = alice.open(chat);
        runTask(mine.sendText(text, bob.userId, QStringLiteral("direct")));
        QString id;
        EXPECT_TRUE(waitUntil(fixture, [&] {
            for (const Message& m : mine.state().items) {
                if (previewFromFragments(m.fragments) == text && isAtLeast(m.localStatus, LocalStatus::sent)) id = m.id;
            }
            return !id.isEmpty() && preview(alice) == text && preview(bob) == text;
        })) << preview(alice).toStdString() << " / " << preview(bob).toStdString();
        return id;
    }

    ServiceFixture fixture;
    LiveDevice alice{fixture, QStringLiteral("usr_alice"), QStringLiteral("dev-alice")};
    LiveDevice bob{fixture, QStringLiteral("usr_bob"), QStringLiteral("dev-bob")};
    QString chat;
};

TEST_F(RecallPreviewE2e, the_recalled_text_leaves_both_previews_and_stays_gone_after_a_restart) {
    say(QStringLiteral("see you at six"));
    const QString recalled = say(QStringLiteral("the door code is 4711"));
    ASSERT_FALSE(recalled.isEmpty());

    ASSERT_EQ(runTask(alice.open(chat).sendRecall(recalled)), RecallOutcome::ok);
    // The author's list shows the notice that took the message's place; the peer's the message
    // before it, as their transcript does.
    EXPECT_TRUE(waitUntil(fixture, [&] {
        return preview(alice) == QStringLiteral("You recalled a message") &&
               preview(bob) == QStringLiteral("see you at six");
    })) << preview(alice).toStdString() << " / " << preview(bob).toStdString();

    alice.stop();
    bob.stop();
    startBoth();
    EXPECT_EQ(preview(alice), QStringLiteral("You recalled a message"));
    EXPECT_EQ(preview(bob), QStringLiteral("see you at six"));

    // A newer message takes the line again.
    say(QStringLiteral("never mind"));
}

}  // namespace
}  // namespace ostrel::test
