// The chat list column of a signed-in installation against the stand-in service: the list loads,
// and a message from another user's client moves its chat to the top of the column with its badge.
#include "app/core/shell/desktop_selection.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_tile.h"
#include "app/framework/widgets/virtual_list.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/chat_list/chat_list_client.h"

#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Four direct chats are made in the service a second apart, then a client for one user and a bare
// realtime device for the first peer start on the same fixture. The page is built on the client's
// container, so a frame the peer sends has to pass through the service and the client's state
// before the column can change. The order matters: the column must list all four chats before its
// front is compared, and the peer must be connected before it sends. The last steps read the row
// and the selection the click leaves behind.
TEST(ChatListPageE2E, the_column_loads_and_a_message_from_another_client_brings_its_chat_up_with_a_badge) {
    TempRoots roots;
    ServiceFixture fixture;
    const QString me = QStringLiteral("usr_me");
    service::createDevUser(fixture.service(), QStringLiteral("Me"), me);
    QStringList chats;
    for (int i = 0; i < 4; ++i) {
        const QString peer = QStringLiteral("usr_p%1").arg(i);
        service::createDevUser(fixture.service(), QStringLiteral("Peer %1").arg(i), peer);
        chats.append(fixture.service().realtime().ensureDirectChat(me, peer));
        // Gives each chat its own time. Without the step the four would tie, and the check below
        // that usr_p3's chat, made last, leads the column would have no basis.
        fixture.fakeScheduler().advance(1s);
    }
    ChatListClient app(fixture, me, QStringLiteral("dev-me"));
    RealtimeDevice peer(fixture, QStringLiteral("usr_p0"), QStringLiteral("dev-peer"));
    app.start();
    app.connect();
    peer.start();
    (void)app.list();
    ui::ChatListPage page(*app.container);
    page.resize(360, 640);
    page.show();
    ASSERT_TRUE(waitUntil(fixture, [&] { return page.listedChatIds().size() == 4; }));
    EXPECT_EQ(page.listedChatIds().front(), chats.back()) << "newest first";
    ASSERT_TRUE(waitUntil(fixture, [&] { return peer.ws().isConnected(); }));

    peer.ws().sendUplink(frame(QStringLiteral("message.send"),
                               {{"message_id", "m-1"},
                                {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "hello"}}})}}}}}},
                               {{"trace_id", "trace-m-1"},
                                {"emitted_at", fixture.scheduler().nowMs()},
                                {"chat_id", chats.front()},
                                {"chat_type", "direct"},
                                {"to", {{"id", chats.front()}, {"type", "direct"}}}}));
    // Order, row and badge are polled together because they need not change in the same turn. The
    // row pointer is null while no tile is built for the chat, so it is tested before the badge is
    // read.
    ASSERT_TRUE(waitUntil(fixture, [&] {
        const auto* top = qobject_cast<ChatListTile*>(page.list()->rowWidget(chats.front()));
        return page.listedChatIds().front() == chats.front() && top && top->unreadMark() == QStringLiteral("1");
    }));
    const auto* top = qobject_cast<ChatListTile*>(page.list()->rowWidget(chats.front()));
    EXPECT_EQ(top->previewContent().text, QStringLiteral("hello"));
    EXPECT_EQ(top->nameText(), QStringLiteral("Peer 0"));

    // On a wide window a click selects the chat for the detail pane.
    app.container->set(shellWindowWidthProvider, 1280.0);
    // The click goes to the ink inside the tile, since QTest delivers the event straight to the
    // widget it is given.
    QTest::mouseClick(page.list()->rowWidget(chats.front())->findChild<DesktopRowInk*>(), Qt::LeftButton);
    const ChatSelectionRef selected = *app.container->read(selectedChatProvider);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->sessionId, chats.front());
    EXPECT_EQ(selected->name, QStringLiteral("Peer 0"));
}

}  // namespace
}  // namespace ostrel::test
