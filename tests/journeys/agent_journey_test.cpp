// Pairing agents as a new user does: "Register Agent" from the empty chat list, a bare connect code
// copied and spent by an outside runtime (played by the test), the connected page handing off into
// the agent's chat; a connector's install command and its refresh, after which the old code no
// longer pairs.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <list>

namespace ostrel::journey {
namespace {

const QString kDana = QStringLiteral("usr_dana");

/// A journey whose person has no chats yet, so the chat list offers "Register Agent".
class AgentJourney : public Journey {
protected:
    AgentJourney()
        : Journey(StandIn::Options{.accounts = QStringLiteral("usr_dana=Dana")}) {}

    /// Signs in through the QR corner as App::signIn does, but ends at the empty chat list's guide:
    /// a person without chats has no list rows to wait for.
    ::testing::AssertionResult startSignedIn(App& app, const QString& userId) {
        if (!app.start()) return ::testing::AssertionFailure() << app.name().toStdString() << " did not start";
        const int seen = service().qrCodesSeen();
        if (!app.waitFor({{"object", "login.scan_corner"}}, 30s) || !app.click({{"object", "login.scan_corner"}}))
            return ::testing::AssertionFailure() << "no QR corner";
        const std::optional<QString> code = service().qrCodeAfter(seen);
        if (!code || !service().confirmQr(*code, userId)) return ::testing::AssertionFailure() << "the QR sign-in failed";
        if (!app.waitFor({{"type", "ostrel::ChatListEmptyGuide"}}, 30s))
            return ::testing::AssertionFailure() << app.name().toStdString() << " shows no empty chat list";
        return ::testing::AssertionSuccess();
    }

    /// The outside runtime spends `code`; the reply's envelope code (0 when it paired).
    int connectAsRuntime(const QString& code) {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(service().origin() + QStringLiteral("/v1/agents/connect")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(20'000);
        const QJsonObject body{{"code", code}, {"plugin_version", "1.4.0"}, {"runtime_name", "journey"}, {"runtime_version", "1"}};
        QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return envelope.value(QStringLiteral("code")).toInt(-1);
    }

    /// Opens "Register Agent" from the empty chat list; true once the catalogue listed a connector.
    bool openRegisterPage(App& app) {
        const QJsonObject registerButton{{"type", "ostrel::AppButton"}, {"text", app.l10n().agentRegister()}};
        return app.waitFor(registerButton, 30s) && app.click(registerButton) &&
               app.waitFor({{"object", "create-agent-page"}}) && app.waitFor({{"object", "connector-card-*"}}, 20s);
    }
};

/// The code a connector's command or the do-it-yourself text carries: the last run of six or more
/// code characters after "code".
QString codeIn(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("code (?:is )?([A-Za-z0-9-]{4,})"));
    QString found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) found = it.next().captured(1);
    if (found.endsWith(u'.')) found.chop(1);
    return found;
}

/// Waits until the first match of `selector` stays in place (a pushed page has finished sliding in).
bool settled(App& app, const QString& object) {
    QJsonValue last;
    return eventually(
        [&] {
            const QJsonValue now = app.command({{"op", "find"}, {"object", object}}).value(QStringLiteral("rect"));
            const bool same = now.isArray() && now == last;
            last = now;
            if (!same) QTest::qWait(150);
            return same;
        },
        10s);
}

// Register Agent → code only: the code shows with its countdown, Copy is recorded with the source
// "code", the outside runtime spends it, the page says so and the agent's chat opens once.
TEST_F(AgentJourney, a_bare_connect_code_pairs_an_outside_runtime_and_opens_its_chat) {
    App& dana = app(QStringLiteral("dana"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(dana, kDana));
    ASSERT_TRUE(openRegisterPage(dana));
    EXPECT_FALSE(dana.shot(QStringLiteral("register")).isEmpty());

    ASSERT_TRUE(dana.click({{"object", "code-only-row"}}));
    ASSERT_TRUE(dana.waitFor({{"object", "connect-code-chip"}}));
    ASSERT_TRUE(dana.waitFor({{"object", "connect-countdown"}}));
    EXPECT_TRUE(settled(dana, QStringLiteral("connect-agent-page")));
    const QStringList chip = dana.texts({{"object", "connect-code-chip"}});
    ASSERT_FALSE(chip.isEmpty());
    const QString code = chip.first();
    ASSERT_FALSE(code.isEmpty());
    const QStringList countdown = dana.texts({{"object", "connect-countdown"}});
    ASSERT_FALSE(countdown.isEmpty());
    EXPECT_TRUE(countdown.first().startsWith(QStringLiteral("Expires in 1"))) << countdown.first().toStdString();

    ASSERT_TRUE(dana.click({{"object", "connect-copy-button"}}));
    ASSERT_TRUE(dana.waitFor({{"object", "connect-waiting-row"}})) << "the waiting row follows the copy";
    ASSERT_TRUE(eventually([&] {
        return !service()
                    .query(QStringLiteral("SELECT 1 FROM client_events WHERE user_id = ? AND event = 'connect_code_copied'"
                                          " AND properties LIKE '%\"source\":\"code\"%'"),
                           {kDana})
                    .isEmpty();
    })) << "the copy is recorded with the source \"code\"";
    EXPECT_FALSE(dana.shot(QStringLiteral("code_copied")).isEmpty());

    ASSERT_EQ(connectAsRuntime(code), 0) << "the outside runtime pairs with the shown code";
    const QString connected = dana.l10n().agentConnectedTitle(QStringLiteral("Agent"));
    ASSERT_TRUE(dana.waitText(connected, {}, 20s)) << "the page says the agent connected";
    EXPECT_FALSE(dana.shot(QStringLiteral("connected")).isEmpty());
    // 1.2 s later the sheet closes by itself and the agent's chat is the selected one.
    ASSERT_TRUE(dana.waitGone({{"object", "connect-agent-page"}}, 10s));
    ASSERT_TRUE(dana.waitFor({{"object", "chatRoomTitle"}, {"text", "Agent"}}, 15s));
    EXPECT_TRUE(dana.waitFor({{"object", "chatRoomPage"}}));
    EXPECT_EQ(dana.command({{"op", "find"}, {"object", "chatRoomTitle"}}).value(QStringLiteral("count")).toInt(), 1)
        << "one chat room opened";
    EXPECT_FALSE(dana.shot(QStringLiteral("agent_chat")).isEmpty());
    // The spent code pairs nothing more.
    EXPECT_NE(connectAsRuntime(code), 0);
}

// A connector's page fills its command with the code; the refresh link asks first, a new code comes
// with force, and the old one no longer pairs.
TEST_F(AgentJourney, refreshing_a_connectors_command_spends_the_old_code) {
    App& dana = app(QStringLiteral("dana"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(startSignedIn(dana, kDana));
    ASSERT_TRUE(openRegisterPage(dana));
    EXPECT_FALSE(dana.shot(QStringLiteral("register")).isEmpty());
    ASSERT_TRUE(dana.click({{"object", "connector-card-*"}}));
    ASSERT_TRUE(dana.waitFor({{"object", "command-line-block"}}));
    const QStringList command = dana.texts({{"object", "command-line-block"}});
    ASSERT_FALSE(command.isEmpty());
    const QString oldCode = codeIn(command.first());
    ASSERT_FALSE(oldCode.isEmpty()) << command.first().toStdString();
    EXPECT_FALSE(command.first().contains(QStringLiteral("{code}")));
    EXPECT_TRUE(settled(dana, QStringLiteral("connect-agent-page")));
    EXPECT_FALSE(dana.shot(QStringLiteral("connector")).isEmpty());

    ASSERT_TRUE(dana.click({{"object", "connect-refresh-link"}}));
    const QJsonObject confirm{{"type", "ostrel::AppButton"}, {"text", dana.l10n().agentConnectRefreshConfirmLabel()}};
    ASSERT_TRUE(dana.waitFor(confirm)) << "the refresh asks first";
    EXPECT_TRUE(dana.waitText(dana.l10n().agentConnectRefreshConfirm()));
    ASSERT_TRUE(dana.click(confirm));
    QString newCode;
    ASSERT_TRUE(eventually([&] {
        const QStringList shown = dana.texts({{"object", "command-line-block"}});
        newCode = shown.isEmpty() ? QString() : codeIn(shown.first());
        return !newCode.isEmpty() && newCode != oldCode;
    })) << "a new command replaces the old one";

    EXPECT_NE(connectAsRuntime(oldCode), 0) << "the old code was spent by the refresh";
    ASSERT_EQ(connectAsRuntime(newCode), 0);
    ASSERT_TRUE(dana.waitFor({{"object", "chatRoomTitle"}, {"text", "Agent"}}, 20s));
    EXPECT_FALSE(dana.shot(QStringLiteral("agent_chat")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
