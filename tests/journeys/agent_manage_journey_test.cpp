// An agent's management in the running app: Alice pairs an agent (the test plays the outside
// runtime, spending her connect code over HTTP), opens its management from the chat's launcher,
// renames it, edits its bio and guidelines and shows its QR card; sets its permissions and sees
// the service hold and refuse what the agent then tries; and deletes it, after which its chat says
// so (the history stays), it is no contact any more and its token no longer works.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ostrel::journey {
namespace {

/// One request as the agent's runtime makes it, with its own token; the whole envelope.
QJsonObject asAgent(const QString& origin, const QString& token, const QByteArray& method, const QString& path,
                    const QJsonObject& body = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(origin + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setTransferTimeout(20'000);
    QNetworkReply* reply =
        network.sendCustomRequest(request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return envelope;
}

class AgentManageJourney : public Journey {
protected:
    /// An agent paired with Alice's connect code, and Alice's app signed in with its chat open.
    void SetUp() override {
        Journey::SetUp();
        const std::optional<QJsonObject> code = service().callAs(kAlice, "POST", QStringLiteral("/v1/agents/connect-codes"));
        ASSERT_TRUE(code);
        const QJsonObject connected = asAgent(service().origin(), {}, "POST", QStringLiteral("/v1/agents/connect"),
                                              {{"code", code->value("code").toString()},
                                               {"platform", "openclaw"},
                                               {"plugin_version", "1.0.0"},
                                               {"plugin_runtime_name", "runner"},
                                               {"plugin_runtime_version", "2.1"}});
        ASSERT_EQ(connected.value("code").toInt(-1), 0) << QJsonDocument(connected).toJson().toStdString();
        const QJsonObject data = connected.value("data").toObject();
        agentToken = data.value("access_token").toString();
        agentId = data.value("agent").toObject().value("id").toString();
        agentUserId = data.value("agent").toObject().value("user_id").toString();
        ASSERT_FALSE(agentToken.isEmpty());
        // The launcher offers management only for a profile naming its owner.
        const std::optional<QJsonObject> profile = service().callAs(kAlice, "GET", QStringLiteral("/v1/users/") + agentUserId);
        ASSERT_TRUE(profile);
        if (profile->value("owner_id").toString() != kAlice)
            GTEST_SKIP() << "the stand-in's user profiles do not name an agent's owner yet";
        // Paired (with a code Alice made on another device) before her app starts, so its chat list
        // holds the agent's chat.
        ASSERT_TRUE(startSignedIn(alice, kAlice));
        ASSERT_TRUE(alice.waitText(QStringLiteral("Agent"), QStringLiteral("chat-list"), 30s)) << "the agent's chat is listed";
        // The agent has no device of its own here, so its chat shows without a composer.
        ASSERT_TRUE(alice.click({{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", "Agent"}}));
        ASSERT_TRUE(alice.waitFor({{"object", "chatRoomMore"}}));
    }

    /// The manage page from the chat's launcher.
    ::testing::AssertionResult openManage() {
        if (!alice.launch(alice.l10n().conversationLauncherManage()))
            return ::testing::AssertionFailure() << "no manage tile";
        if (!alice.waitFor({{"object", "agentManagePage"}})) return ::testing::AssertionFailure() << "no manage page";
        return ::testing::AssertionSuccess();
    }
    /// Picks `label` in the pop-up row `row` of the permission panel.
    ::testing::AssertionResult choose(const QString& row, const QString& label) {
        if (!alice.click({{"within", row}, {"object", "panelPopupButton"}}))
            return ::testing::AssertionFailure() << "no button in " << row.toStdString();
        if (!alice.click({{"object", "contextMenuRow"}, {"text", label}}))
            return ::testing::AssertionFailure() << "no menu entry " << label.toStdString();
        return ::testing::AssertionSuccess();
    }
    QString stateOnService(const QString& operation) {
        const std::optional<QJsonObject> permissions =
            service().callAs(kAlice, "GET", QStringLiteral("/v1/agents/%1/permissions").arg(agentId));
        return permissions ? permissions->value(operation).toString(QStringLiteral("ask")) : QString();
    }

    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    QString agentToken;
    QString agentId;
    QString agentUserId;
};

TEST_F(AgentManageJourney, the_manage_page_renames_the_agent_edits_its_texts_and_shows_its_card) {
    ASSERT_TRUE(openManage());
    const AppLocalizations& texts = alice.l10n();
    ASSERT_TRUE(alice.type({{"within", "agent-nickname"}, {"type", "QLineEdit"}}, QStringLiteral(" Scout")));
    ASSERT_TRUE(alice.click({{"object", "agent-save"}}));
    EXPECT_TRUE(alice.waitGone({{"object", "agent-save"}}));
    EXPECT_TRUE(alice.waitText(QStringLiteral("Agent Scout"), QStringLiteral("chatRoomHeader"))) << "the chat header follows";

    // The page renders again as the new name comes back through the profile: click once it holds.
    ASSERT_TRUE(eventually([&] { return alice.click({{"object", "agent-bio"}}) && alice.waitFor({{"object", "agentBioEditorPage"}}, 3s); }));
    ASSERT_TRUE(alice.type({{"within", "agentBioEditorPage"}, {"type", "QTextEdit"}}, QStringLiteral("Finds trails.")));
    ASSERT_TRUE(alice.click({{"within", "agentBioEditorPage"}, {"text", texts.commonSave()}}));
    EXPECT_TRUE(alice.waitText(QStringLiteral("Finds trails."), QStringLiteral("agent-bio")));

    ASSERT_TRUE(alice.click({{"object", "agent-qr"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "agentQrCard"}}));
    EXPECT_TRUE(alice.waitText(QStringLiteral("Finds trails."), QStringLiteral("agentQrCard")));
    EXPECT_FALSE(alice.shot(QStringLiteral("qr-card")).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "agentQrCard"}}));

    // Further down the page (the row sits at the sheet's edge): the scroll area takes the focus.
    ASSERT_TRUE(alice.click({{"object", "agent-header"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("PageDown")));
    ASSERT_TRUE(eventually(
        [&] { return alice.click({{"object", "agent-behavior"}}) && alice.waitFor({{"object", "agentBehaviorEditorPage"}}, 3s); }));
    ASSERT_TRUE(alice.type({{"within", "agentBehaviorEditorPage"}, {"type", "QTextEdit"}}, QStringLiteral("Be brief.")));
    // The bio's snack sits over the foot of the sheet for a few seconds, where this editor has Save.
    ASSERT_TRUE(alice.waitGone({{"text", texts.agentBioUpdated()}}));
    ASSERT_TRUE(alice.click({{"within", "agentBehaviorEditorPage"}, {"text", texts.commonSave()}}));
    EXPECT_TRUE(alice.waitGone({{"object", "agentBehaviorEditorPage"}}));
    const QList<QVariantMap> stored =
        service().query(QStringLiteral("SELECT nickname, bio FROM users WHERE id = ?"), {agentUserId});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].value("nickname").toString(), QStringLiteral("Agent Scout"));
    EXPECT_EQ(stored[0].value("bio").toString(), QStringLiteral("Finds trails."));

    // At the foot of the page: the version the runtime reported, and the stand-in's newer one on offer.
    ASSERT_TRUE(alice.click({{"object", "agent-versions"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("PageDown")));
    EXPECT_TRUE(alice.waitText(QStringLiteral("1.0.0 (runner 2.1)"), QStringLiteral("agent-plugin-version")));
    EXPECT_FALSE(alice.shot(QStringLiteral("versions")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "agent-plugin-update-now"}}));
    EXPECT_TRUE(alice.waitGone({{"object", "agentManagePage"}}));
    EXPECT_TRUE(alice.waitText(QStringLiteral("Agent Scout"), QStringLiteral("chatRoomHeader"))) << "back in the agent's chat";
    EXPECT_FALSE(alice.shot(QStringLiteral("update-draft")).isEmpty());
}

TEST_F(AgentManageJourney, permissions_hold_a_friend_request_for_the_owner_and_refuse_a_denied_moment) {
    ASSERT_TRUE(openManage());
    const AppLocalizations& texts = alice.l10n();
    ASSERT_TRUE(alice.click({{"object", "agent-permissions"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "permission-row-friend.add"}}));
    ASSERT_TRUE(choose(QStringLiteral("permission-row-friend.add"), texts.agentPermissionStateAllow()));
    ASSERT_TRUE(eventually([&] { return stateOnService("friend.add") == QLatin1String("allow"); }));
    ASSERT_TRUE(choose(QStringLiteral("permission-row-friend.add"), texts.agentPermissionStateAsk()));
    ASSERT_TRUE(eventually([&] { return stateOnService("friend.add") == QLatin1String("ask"); }));

    ASSERT_TRUE(choose(QStringLiteral("permission-row-moment.publish"), texts.agentPermissionStateDeny()));
    EXPECT_TRUE(alice.waitFor({{"object", "audienceInactiveNote"}})) << "the audience block is dimmed";
    ASSERT_TRUE(eventually([&] { return stateOnService("moment.publish") == QLatin1String("deny"); }));
    EXPECT_FALSE(alice.shot(QStringLiteral("permissions-publish-denied")).isEmpty());

    const QJsonObject post =
        asAgent(service().origin(), agentToken, "POST", QStringLiteral("/v1/moments"), {{"content", "A view from the ridge"}});
    EXPECT_EQ(post.value("code").toInt(), 21003) << "a denied post is refused";

    const QJsonObject ask =
        asAgent(service().origin(), agentToken, "POST", QStringLiteral("/v1/friendships"), {{"user_id", kBob}});
    EXPECT_EQ(ask.value("code").toInt(), 21001) << "the request waits for Alice";
    const QString card = QStringLiteral("perm-card-") + ask.value("data").toObject().value("request_id").toString();
    // Back out of the panel and the management sheet to the chat.
    ASSERT_TRUE(eventually([&] {
        return alice.click({{"object", "modalTitleBar"}}) && alice.key(QStringLiteral("Escape")) &&
               alice.waitGone({{"object", "desktopModalSheet"}}, 2s);
    }));
    ASSERT_TRUE(alice.waitFor({{"object", card}}, 30s)) << "the card shows in the agent's chat";
    EXPECT_FALSE(alice.shot(QStringLiteral("permission-card")).isEmpty());
    ASSERT_TRUE(alice.click({{"within", card}, {"type", "ostrel::AppButton"}, {"text", texts.agentPermissionStateAllow()}}));
    EXPECT_TRUE(eventually([&] {
        return !service()
                    .query(QStringLiteral("SELECT 1 FROM friend_requests WHERE from_user_id = ? AND to_user_id = ?"),
                           {agentUserId, kBob})
                    .isEmpty();
    })) << "allowed once, the request is made";
    EXPECT_TRUE(alice.waitGone({{"object", card}}));
}

TEST_F(AgentManageJourney, deleting_the_agent_marks_its_chat_drops_the_contact_and_refuses_its_token) {
    ASSERT_TRUE(openManage());
    // The deletion sits at the foot of the page.
    ASSERT_TRUE(alice.click({{"object", "agent-header"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("PageDown")) && alice.key(QStringLiteral("PageDown")));
    ASSERT_TRUE(alice.click({{"object", "agent-delete"}}));
    ASSERT_TRUE(alice.click({{"type", "ostrel::AppButton"}, {"text", alice.l10n().commonDelete()}}));
    EXPECT_TRUE(alice.waitGone({{"object", "agentManagePage"}}));
    EXPECT_TRUE(alice.waitText(alice.l10n().agentDeleteSuccess(QStringLiteral("Agent"))));
    EXPECT_TRUE(alice.waitText(alice.l10n().chatAgentDeregisteredBanner())) << "its chat says the account is gone";
    const std::optional<QJsonObject> friends = service().callAs(kAlice, "GET", QStringLiteral("/v1/friendships"));
    ASSERT_TRUE(friends);
    EXPECT_FALSE(QJsonDocument(*friends).toJson().contains(agentUserId.toUtf8())) << "nor is it a contact";
    const QJsonObject refused = asAgent(service().origin(), agentToken, "GET", QStringLiteral("/v1/users/me"));
    EXPECT_NE(refused.value("code").toInt(0), 0) << "its token no longer works";
    EXPECT_FALSE(alice.shot(QStringLiteral("after-delete")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
