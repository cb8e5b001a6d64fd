// The hand-off into an agent's chat after pairing or creation: how many pages close, and where
// the wide and the narrow window go.
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/features/agent/data/agent_connector_settings.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/features/agent/logic/connector_submit.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A root navigator holding `routes` pages above its first one.
class CountingNavigator final : public PageNavigator {
public:
    // The pushes finish at once with an empty result and leave `routes` alone, so only pops change
    // the count.
    QCoro::Task<QVariant> pushOnRoot(QWidget*, QWidget*) override { co_return QVariant(); }
    QCoro::Task<QVariant> pushOnNearest(QWidget*, QWidget*) override { co_return QVariant(); }
    bool nearestCanPop(QWidget*) const override { return routes > 0; }
    void popNearest(QWidget*, const QVariant&) override { --routes; }
    // Only root pops are added to `pops`; popNearest lowers `routes` without being counted, so a
    // check on `pops` tells which navigator was used.
    void popRoot(QWidget*, const QVariant&) override {
        --routes;
        ++pops;
    }
    bool rootCanPop(QWidget*) const override { return routes > 0; }
    int routes = 0;
    int pops = 0;
};

class FinishAndOpenChat : public ::testing::Test {
protected:
    // The casts to the interface types give each override the pointer type its provider is
    // declared with. The container copies pointers from the members above it, so it has to stay
    // declared after them: members are built in declaration order, whatever this list says.
    FinishAndOpenChat()
        : container({appRouterProvider.overrideWithValue(std::static_pointer_cast<AppRouter>(router)),
                     pageNavigatorProvider.overrideWithValue(std::static_pointer_cast<PageNavigator>(navigator)),
                     schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler))}) {}

    // Both fields point at the same widget, which is enough because the fake navigator ignores its
    // widget arguments.
    PageContext page() { return PageContext{&pageWidget, &pageWidget}; }

    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    std::shared_ptr<CountingNavigator> navigator = std::make_shared<CountingNavigator>();
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    QWidget pageWidget;
    ProviderContainer container;
};

TEST_F(FinishAndOpenChat, wide_window_selects_the_chat_after_closing_what_is_there) {
    container.set(shellWindowWidthProvider, 1200.0);
    // One route is there to close: the first pop takes `routes` from 1 to 0, and rootCanPop then
    // answers false, which ends the closing before the three requested pops are used up.
    navigator->routes = 1;
    finishAndOpenChat(page(), QStringLiteral("Scout"), QStringLiteral("agt_1"), 3, container, QStringLiteral("cnv_1"));
    EXPECT_EQ(navigator->pops, 1) << "three asked, one there";
    EXPECT_EQ(router->locations, QStringList({"/chat"}));
    const ChatSelectionRef selected = *container.read(selectedChatProvider);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->sessionId, "cnv_1");
    EXPECT_EQ(selected->name, "Scout");
    EXPECT_TRUE(selected->isAgent);
    EXPECT_EQ(selected->peerId, QStringLiteral("agt_1"));
    EXPECT_TRUE(container.read(recentlyPairedAgentsProvider).state().contains("agt_1"));

    // The selection left by the first call is cleared, so that an empty one afterwards shows that
    // the second call selected nothing. `routes` is already 0 here, so its one requested close has
    // nothing to pop.
    container.set(selectedChatProvider, ChatSelectionRef());
    finishAndOpenChat(page(), QStringLiteral("Scout"), QStringLiteral("agt_1"), 1, container, QString());
    EXPECT_FALSE(*container.read(selectedChatProvider)) << "no conversation: only the chats tab";
}

TEST_F(FinishAndOpenChat, narrow_window_pushes_the_chat_with_every_value_encoded) {
    container.set(shellWindowWidthProvider, 400.0);
    // Left unencoded, "&" and "=" would split the query into extra items and "#" would start a
    // fragment, cutting off what follows.
    finishAndOpenChat(page(), QStringLiteral("R&D #1"), QStringLiteral("agt&x=1"), 1, container, QStringLiteral("cnv_1"));
    EXPECT_EQ(navigator->pops, 0);
    // The narrow path first goes to the chats tab and then pushes the conversation, so the pushed
    // page has the list beneath it.
    EXPECT_EQ(router->locations, QStringList({"/chat"}));
    ASSERT_EQ(router->pushed.size(), 1);
    const QString location = router->pushed.first();
    EXPECT_TRUE(location.startsWith(QStringLiteral("/chat/cnv_1?")));
    // FullyDecoded matters: the default decoding of QUrlQuery may leave ambiguous characters
    // percent-encoded, and the comparison would then fail on a correct location.
    const QUrlQuery query(location.mid(location.indexOf(u'?') + 1));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), "R&D #1");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("peerId"), QUrl::FullyDecoded), "agt&x=1");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("agent")), "true");
}

TEST_F(FinishAndOpenChat, submitting_a_connector_before_the_friends_load_offers_the_add_contact_page) {
    QString openedFor;
    QString greeting;
    // The callback stands in for opening the page and writes to the two locals by reference, so
    // they must outlive the task. No friend list is put into the container, which is what leads
    // the submission to this callback instead of a chat.
    runTask(submitConnectorProject(page(), &container, [&](PageContext, QString userId, QString text) {
        openedFor = userId;
        greeting = text;
    }));
    EXPECT_EQ(openedFor, AgentConnectorSettings::current().officialAccountId);
    EXPECT_TRUE(greeting.contains(AgentConnectorSettings::current().codeHostName())) << greeting.toStdString();
    EXPECT_TRUE(router->locations.isEmpty()) << "no chat is opened for a list still loading";
}

}  // namespace
}  // namespace ostrel
