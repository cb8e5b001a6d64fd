// A local agent's management in the running app: Alice has a Claude Code agent bound on this
// computer (the fake program in her ~/.local/bin), opens its chat and, from the chat's launcher,
// its manage page. A model she types counts only once a turn on it worked; waking every 60
// minutes costs about 24 turns a day; the schedule editor writes schedule.md into the agent's
// folder; Permissions opens the permission panel. Taken in light English and dark Chinese.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

namespace ostrel::journey {
namespace {

const QString kManageOwner = QStringLiteral("usr_alice");


struct ManageLook {
    const char* theme;
    const char* language;
};

class LocalAgentsManageJourney : public Journey, public ::testing::WithParamInterface<ManageLook> {
protected:
    /// An agent account of Alice's, bound on `app`'s computer to Claude Code in `workdir`, as the
    /// create page leaves it (its tokens move from the file into the app's secure store).
    bool bindClaudeAgent(const App& app, const QString& name, const QString& workdir) {
        const QJsonObject binding = pairLocalAgent(service(), kManageOwner, name, workdir);
        if (binding.value("access_token").toString().isEmpty()) return false;
        QDir().mkpath(workdir);
        return bindLocalAgents(app, QJsonArray{binding});
    }
    /// Pages the manage page down (the focus rests in its name field) until `selector` shows.
    static bool scrollTo(App& app, const QJsonObject& selector) {
        for (int page = 0; page < 4; ++page) {
            if (app.waitFor(selector, 1s)) return true;
            if (!app.key(QStringLiteral("PageDown"))) return false;
        }
        return app.waitFor(selector, 1s);
    }
    static QString readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_P(LocalAgentsManageJourney, the_chats_manage_page_verifies_a_model_wakes_hourly_and_edits_the_schedule) {
    const ManageLook look = GetParam();
    App& alice = app(QStringLiteral("alice"), {.theme = QString::fromLatin1(look.theme), .language = QString::fromLatin1(look.language)});
    const QString suffix = QStringLiteral("-%1-%2").arg(QString::fromLatin1(look.theme), QString::fromLatin1(look.language));
    const QString workdir = alice.folder() + QStringLiteral("/home/scout");
    const QString claudeLog = alice.folder() + QStringLiteral("/fake_claude.log");
    qputenv("FAKE_CLAUDE_LOG", claudeLog.toUtf8());
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_claude.py"), QStringLiteral("claude")));
    ASSERT_TRUE(bindClaudeAgent(alice, QStringLiteral("Scout"), workdir));
    ASSERT_TRUE(startSignedIn(alice, kManageOwner));
    const AppLocalizations& texts = alice.l10n();

    ASSERT_TRUE(alice.openChat(QStringLiteral("Scout"))) << alice.describe().toStdString();
    ASSERT_TRUE(alice.launch(texts.conversationLauncherManage())) << alice.describe().toStdString();
    ASSERT_TRUE(alice.waitFor({{"object", "agentManagePage"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "local-model-settings"}})) << alice.describe().toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("manage-local") + suffix).isEmpty());

    // A typed model counts only once a turn on it worked.
    // The value button sits at the row's right end.
    const QJsonArray field = alice.command({{"op", "find"}, {"object", "local-model"}}).value("rect").toArray();
    ASSERT_EQ(field.size(), 4);
    ASSERT_TRUE(alice.click({{"object", "local-model"}, {"x", field.at(2).toInt() - 40}, {"y", field.at(3).toInt() / 2}}));
    ASSERT_TRUE(alice.waitFor({{"type", "ostrel::DesktopSearchField"}, {"index", 1}})) << alice.describe().toStdString();
    ASSERT_TRUE(alice.command({{"op", "type"}, {"input", "opus"}}).value("ok").toBool()) << alice.describe().toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("model-typed") + suffix).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    EXPECT_TRUE(alice.waitText(texts.localAgentModelSet(QStringLiteral("opus")), {}, 60s)) << alice.describe().toStdString();
    EXPECT_TRUE(readFile(claudeLog).contains(QStringLiteral("opus"))) << "the check ran a turn on the model";

    // Every 60 minutes: about 24 turns a day.
    ASSERT_TRUE(alice.click({{"within", "agent-nickname"}, {"type", "QLineEdit"}}));
    ASSERT_TRUE(scrollTo(alice, {{"within", "local-heartbeat"}, {"type", "ostrel::PanelPopupButton"}})) << alice.describe().toStdString();
    ASSERT_TRUE(alice.click({{"within", "local-heartbeat"}, {"type", "ostrel::PanelPopupButton"}}));
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"text", texts.localAgentsHeartbeatEvery(60)}}));
    EXPECT_TRUE(alice.waitText(texts.localAgentsHeartbeatCost(24), QStringLiteral("local-heartbeat-note")));
    EXPECT_FALSE(alice.shot(QStringLiteral("manage-heartbeat") + suffix).isEmpty());

    // The schedule editor writes schedule.md into the agent's folder.
    ASSERT_TRUE(scrollTo(alice, {{"object", "agent-schedule"}})) << alice.describe().toStdString();
    ASSERT_TRUE(alice.click({{"object", "agent-schedule"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentScheduleEditorPage"}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("schedule-editor") + suffix).isEmpty());
    ASSERT_TRUE(alice.type({{"within", "localAgentScheduleEditorPage"}, {"type", "QTextEdit"}},
                           QStringLiteral("\n- 09:00 daily · Read the news\n")));
    ASSERT_TRUE(alice.click({{"type", "ostrel::AppButton"}, {"text", texts.commonSave()}}));
    EXPECT_TRUE(alice.waitGone({{"object", "localAgentScheduleEditorPage"}}));
    EXPECT_TRUE(eventually([&] {
        return readFile(workdir + QStringLiteral("/ostrel/schedule.md")).contains(QStringLiteral("09:00 daily · Read the news"));
    }));

    // Permissions opens the panel.
    ASSERT_TRUE(scrollTo(alice, {{"object", "agent-permissions"}})) << alice.describe().toStdString();
    ASSERT_TRUE(alice.click({{"object", "agent-permissions"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "agentPermissionPanel"}}));
    qunsetenv("FAKE_CLAUDE_LOG");
}

INSTANTIATE_TEST_SUITE_P(Looks, LocalAgentsManageJourney,
                         ::testing::Values(ManageLook{"light", "en"}, ManageLook{"dark", "zh"}),
                         [](const ::testing::TestParamInfo<ManageLook>& info) {
                             return std::string(info.param.theme) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace ostrel::journey
