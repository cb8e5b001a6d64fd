// An agent's permission request end to end against the stand-in service: the realtime frame
// reaches the application's holder through the real sink, the card shows it and names the agent
// from the service, "Allow" goes out as a decision, and the result message arrives in the chat.
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/text/permission_receipt.h"
#include "app/core/widgets/app_button.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/chat/presentation/bubbles/agent_card_actions.h"
#include "app/features/chat/presentation/bubbles/permission_request_card.h"
#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/l10n/app_localizations.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/timeline/timeline_device.h"

#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The setting has to be on before the service is built, because the test raises its request
// through a dev path of that service.
ServiceFixture::Options withPermissionRoute() {
    ServiceFixture::Options options;
    options.configure = [](service::ServiceSettings& settings) { settings.devPermissionRequests = true; };
    return options;
}

// Gives a copy of the first match in timeline order, or nullopt while none has arrived, so it can
// be polled inside a wait and then read again for the value.
std::optional<Message> permissionResultIn(MessageNotifier& timeline) {
    for (const Message& message : timeline.state().items)
        if (message.metaKind() == QLatin1String("permission_result")) return message;
    return std::nullopt;
}

TEST(PermissionCardsE2e, a_raised_request_shows_its_card_and_allow_brings_the_result_pill) {
    ServiceFixture fixture(withPermissionRoute());
    service::Service& s = fixture.service();
    const QString owner = service::createDevUser(s, QStringLiteral("Olive")).userId;
    // The agent has two ids: its user id opens the chat and gets the access token, while its agent
    // id goes into the request paths and is what the pending request carries.
    const service::DevAccount agent = service::createDevAgent(s, owner, QStringLiteral("Scout"));
    const QString chat = s.realtime().ensureDirectChat(owner, agent.userId);
    TimelineDevice device(fixture, owner, QStringLiteral("olive-1"));
    device.extraOverrides = {permissionRequestSinkOverride()};
    device.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.connected(); }));
    MessageNotifier& timeline = device.timeline(chat);

    const QString raisePath = QStringLiteral("/v1/dev/agents/%1/permission-requests").arg(agent.agentId);
    // Raised with the agent's own token; the decision at the end is posted with the owner's.
    const HttpResult raised = fixture.post(raisePath, Json{{"operation", "friend.add"}, {"label", "Ann Lee"}, {"ttl_seconds", 120}},
                                           ServiceFixture::bearer(fixture.accessToken(agent.userId)));
    ASSERT_EQ(raised.code(), 0) << raised.body.toStdString();
    const QString requestId = jsonString(raised.data(), "request_id");

    ProviderContainer& app = *device.container;
    ASSERT_TRUE(waitUntil(fixture, [&] { return !app.read(permissionRequestProvider)->isEmpty(); }));
    // A copy of the pending list, so the card's request stays readable after the holder empties.
    const QList<PermissionRequest> pending = (*app.read(permissionRequestSinkProvider))()->pendingForChat(chat);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].requestId, requestId);
    EXPECT_EQ(pending[0].agentId, agent.agentId);
    EXPECT_EQ(pending[0].label, "Ann Lee");

    QWidget window;
    window.resize(520, 320);
    // The window owns the card and is declared after the device, so both are destroyed before the
    // container the card refers to.
    auto* card = new PermissionRequestCard(app, pending[0], &window);
    // No layout sizes the card here, so it gets its geometry by hand before the click.
    card->resize(520, card->sizeHint().height());
    window.show();
    // The posted request held no agent name, so the title is polled until the lookup has filled it
    // in.
    ASSERT_TRUE(waitUntil(fixture, [&] { return card->titleText() == "Scout requests"; })) << "named from the service by agent id";

    QTest::mouseClick(card->actions()->buttons().at(0), Qt::LeftButton);
    // The holder emptying and the result arriving are separate events; waiting for each in turn
    // works whichever comes first.
    ASSERT_TRUE(waitUntil(fixture, [&] { return app.read(permissionRequestProvider)->isEmpty(); }));
    ASSERT_TRUE(waitUntil(fixture, [&] { return permissionResultIn(timeline).has_value(); }));
    const Message result = *permissionResultIn(timeline);
    EXPECT_EQ(result.senderId, "system") << "the service posts the receipt itself, for the owner and the agent";
    const AppLocalizations& l10n = activeAppLocalizations();
    std::unique_ptr<SystemLinePill> pill(makePermissionResultBubble(app, result));
    // The expected line is built from the active localizations and the operation posted above, so
    // the check doesn't depend on one language's wording.
    EXPECT_EQ(pill->shownText(), permissionReceiptLine(l10n, PermissionReceiptOutcome::allowed, operationLabel(l10n, "friend.add")));
    EXPECT_EQ(pill->shownIcon(), 0xE15A);

    // The request is settled on the service: a second answer is refused.
    const HttpResult again =
        fixture.post(QStringLiteral("/v1/agents/%1/permission-requests/%2/decision").arg(agent.agentId, requestId),
                     Json{{"decision", "deny_once"}}, ServiceFixture::bearer(fixture.accessToken(owner)));
    // This checks the HTTP status, where 409 means a conflict with the current state. The owner's
    // token is used, so the refusal concerns the settled request and not access, and the opposite
    // answer can't overturn the first.
    EXPECT_EQ(again.status, 409);
}

}  // namespace
}  // namespace ostrel::test
