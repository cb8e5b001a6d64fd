// A new user gives the app a local capability and an agent on it, from the board alone: Claude Code
// (the fake program in her ~/.local/bin) passes its checkups, is added, and the offer that follows
// creates an agent in a folder she picks; the agent's card comes online and the capability card
// shows Ready and the agent. In its chat the agent replies, asks before running "npm test", and
// its friend request waits on her "Allow once". A compatible model service is listed, verified and
// stored with its daily cap; a second one of the same kind is told apart by "#2"; an agent on it
// replies through it and its persona editor saves. Codex goes the same way, with a notice when the
// owner's own configuration names another model provider; a long command of its agent shows on
// the chat's status line and the rail, and Stop in the log the line opens ends its process.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"
#include "tests/support/agent_fakes/fake_model_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <gtest/gtest.h>

namespace ostrel::journey {
namespace {

const QString kFlowOwner = QStringLiteral("usr_alice");

/// The fake model service on a thread of its own: the test's thread blocks while it waits for an
/// app's answer, and the app's requests to the service must still be answered meanwhile.
class ModelServiceThread {
public:
    ModelServiceThread() {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [this] { m_service = std::make_unique<test::FakeModelService>(); },
                                  Qt::BlockingQueuedConnection);
    }
    ~ModelServiceThread() {
        QMetaObject::invokeMethod(&m_context, [this] { m_service.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString baseUrl() const { return m_service->baseUrl(); }
    int completions() {
        int count = 0;
        QMetaObject::invokeMethod(&m_context, [this, &count] { count = int(m_service->completions().size()); },
                                  Qt::BlockingQueuedConnection);
        return count;
    }

    /// The model the last completion asked for.
    QString lastModel() {
        QString model;
        QMetaObject::invokeMethod(&m_context, [this, &model] {
            if (!m_service->completions().isEmpty()) model = QString::fromStdString(m_service->completions().back().value("model", std::string()));
        }, Qt::BlockingQueuedConnection);
        return model;
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<test::FakeModelService> m_service;
};

class LocalAgentsFlowJourney : public Journey {
protected:
    static QString readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    /// The lines the fake logged, as objects.
    static QList<QJsonObject> loggedLines(const QString& path) {
        QList<QJsonObject> lines;
        for (const QString& line : readFile(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines.append(QJsonDocument::fromJson(line.toUtf8()).object());
        return lines;
    }

    /// Pages down with the scroll bar under `page` until `selector` shows.
    static bool pageDownUntil(App& app, const QString& page, const QJsonObject& selector) {
        const QJsonObject bar{{"within", page}, {"type", "QScrollBar"}};
        for (int step = 0; step < 6; ++step) {
            if (app.waitFor(selector, 1s)) return true;
            QJsonObject find = bar;
            find.insert(QStringLiteral("op"), QStringLiteral("find"));
            const QJsonArray box = app.command(find).value("rect").toArray();
            if (box.size() != 4) return false;
            QJsonObject click = bar;
            // Near the right edge: the thin bar keeps a gap on its left, outside its groove.
            click.insert(QStringLiteral("x"), box.at(2).toInt() - 3);
            click.insert(QStringLiteral("y"), box.at(3).toInt() - 24);
            app.click(click);
        }
        return app.waitFor(selector, 1s);
    }
    /// Selects what a field holds and types `text` in its place.
    static bool retype(App& app, const QString& object, const QString& text) {
        return app.click({{"object", object}}) && app.key(QStringLiteral("A"), true) &&
               app.command({{"op", "type"}, {"input", text}}).value("ok").toBool();
    }
    /// The stored model-service configurations, by id.
    static QJsonObject apiConfigs(const App& app) {
        return QJsonDocument::fromJson(readFile(app.folder() + QStringLiteral("/data/Ostrel/api_services.json")).toUtf8())
            .object()
            .value("services")
            .toObject();
    }
    /// From the board: the compatible model service's flow, its address and key, verified and added.
    static ::testing::AssertionResult addModelService(App& app, const QString& baseUrl, const QString& shots) {
        if (!app.click({{"object", "localAgentsAddService"}})) return ::testing::AssertionFailure() << "no Add capability";
        // The model APIs sit below the programs.
        const QJsonObject row{{"object", "service-row-openai_compatible"}};
        pageDownUntil(app, QStringLiteral("add-local-agent-service-sheet"), row);
        if (!app.click(row)) return ::testing::AssertionFailure() << "no compatible row";
        if (!app.waitFor({{"object", "add-api-service-flow"}})) return ::testing::AssertionFailure() << "no API flow";
        if (!retype(app, QStringLiteral("api-base-url"), baseUrl) || !retype(app, QStringLiteral("api-key"), QStringLiteral("sk-local")))
            return ::testing::AssertionFailure() << "the fields do not take text";
        app.shot(QStringLiteral("api-flow") + shots);
        if (!app.click({{"object", "api-submit"}})) return ::testing::AssertionFailure() << "no Verify";
        if (!app.waitGone({{"object", "add-api-service-flow"}}, 60s)) return ::testing::AssertionFailure() << "the flow stays";
        return ::testing::AssertionSuccess();
    }

    /// From the board: the add sheet, the capability's flow with its checkups, Add, the offer, the
    /// create page with the folder picked in the folder dialog and `name`; true once the agent's
    /// card is online.
    ::testing::AssertionResult addCapabilityAndAgent(App& app, const QString& hostId, const QString& hostName,
                                                     const QString& name, const QString& workdir, const QString& shots) {
        const AppLocalizations& texts = app.l10n();
        QDir().mkpath(workdir);
        if (!app.click({{"object", "localAgentsAddService"}})) return ::testing::AssertionFailure() << "no Add capability";
        if (!app.waitFor({{"object", "add-local-agent-service-sheet"}})) return ::testing::AssertionFailure() << "no sheet";
        app.shot(QStringLiteral("add-sheet") + shots);
        if (!app.click({{"object", QString(QStringLiteral("service-row-") + hostId)}}))
            return ::testing::AssertionFailure() << "no row for " << hostId.toStdString();
        if (!app.waitText(texts.localAgentsStatusReady(), QStringLiteral("flow-status"), 30s))
            return ::testing::AssertionFailure() << "the checkups did not pass";
        app.shot(QStringLiteral("program-flow-ready") + shots);
        if (!app.click({{"object", "flow-action"}, {"text", texts.localAgentsServiceAdd()}}))
            return ::testing::AssertionFailure() << "no Add";
        if (!app.waitText(texts.localAgentsServiceAddedTitle(hostName), QStringLiteral("dialogFrame")))
            return ::testing::AssertionFailure() << "no offer";
        if (!app.click({{"within", "dialogActionBar"}, {"text", texts.localAgentsCreateTitle()}}))
            return ::testing::AssertionFailure() << "the offer has no create";
        return fillCreatePage(app, name, workdir, shots);
    }

    /// On the create page: the folder picked in the desktop's folder dialog, `name`, Create; true
    /// once the agent's card is online.
    static ::testing::AssertionResult fillCreatePage(App& app, const QString& name, const QString& workdir, const QString& shots) {
        const AppLocalizations& texts = app.l10n();
        QDir().mkpath(workdir);
        if (!app.waitFor({{"object", "create-local-agent-page"}})) return ::testing::AssertionFailure() << "no create page";
        if (!app.click({{"object", "create-local-agent-choose-directory"}})) return ::testing::AssertionFailure() << "no Choose";
        if (!app.waitFor({{"within", "downloadsFolderDialog"}, {"object", "fileNameEdit"}}))
            return ::testing::AssertionFailure() << "no folder dialog";
        if (!app.type({{"within", "downloadsFolderDialog"}, {"object", "fileNameEdit"}}, workdir))
            return ::testing::AssertionFailure() << "the folder was not typed";
        if (!app.key(QStringLiteral("Return"))) return ::testing::AssertionFailure() << "no Return";
        if (!app.waitGone({{"object", "downloadsFolderDialog"}})) return ::testing::AssertionFailure() << "the dialog stays";
        if (!app.waitText(workdir, QStringLiteral("create-local-agent-page")))
            return ::testing::AssertionFailure() << "the folder does not show";
        // The name field proposes the folder's name; hers replaces it.
        if (!app.click({{"within", "create-local-agent-name"}, {"type", "QLineEdit"}}) || !app.key(QStringLiteral("A"), true) ||
            !app.command({{"op", "type"}, {"input", name}}).value("ok").toBool())
            return ::testing::AssertionFailure() << "no name field";
        app.shot(QStringLiteral("create-page") + shots);
        if (!app.click({{"object", "create-local-agent-submit"}})) return ::testing::AssertionFailure() << "no Create";
        if (!app.waitGone({{"object", "create-local-agent-page"}}, 60s)) return ::testing::AssertionFailure() << "the page stays";
        if (!app.waitText(name, QStringLiteral("localAgentsDesktopPage"), 30s))
            return ::testing::AssertionFailure() << "no card for " << name.toStdString();
        if (!app.waitText(texts.historySyncOnline(), QStringLiteral("localAgentsDesktopPage"), 60s))
            return ::testing::AssertionFailure() << "the agent does not come online";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(LocalAgentsFlowJourney, claude_code_is_added_checked_and_its_agent_chats_asks_and_befriends) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QString claudeLog = alice.folder() + QStringLiteral("/fake_claude.log");
    qputenv("FAKE_CLAUDE_LOG", claudeLog.toUtf8());
    qputenv("FAKE_CLAUDE_SCENARIO", "by-message");
    qputenv("FAKE_CLAUDE_TOOL", "send_friend_request");
    qputenv("FAKE_CLAUDE_TOOL_ARGS", QJsonDocument(QJsonObject{{"user_id", kBob}, {"greeting", "hi"}}).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_claude.py"), QStringLiteral("claude")));
    ASSERT_TRUE(startSignedIn(alice, kFlowOwner));
    const AppLocalizations& texts = alice.l10n();

    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentsDesktopPage"}}));
    const QString workdir = alice.folder() + QStringLiteral("/home/scout");
    ASSERT_TRUE(addCapabilityAndAgent(alice, QStringLiteral("claudecode"), QStringLiteral("Claude Code"), QStringLiteral("Scout"),
                                      workdir, QStringLiteral("-claude")));
    EXPECT_TRUE(alice.waitText(texts.localAgentsStatusReady(), QStringLiteral("localAgentServiceCard")));
    EXPECT_TRUE(alice.waitFor({{"within", "localAgentServiceCard"}, {"object", "unifiedAvatar"}}))
        << "the capability card shows its agent";
    EXPECT_FALSE(alice.shot(QStringLiteral("board-claude-online")).isEmpty());

    // Its chat: a reply, then a command that waits for her answer.
    ASSERT_TRUE(alice.click({{"object", "localAgentCard:*"}, {"button", "right"}}));
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"text", texts.localAgentsOpenChat()}}));
    ASSERT_TRUE(alice.waitFor({{"object", "composer-field"}}, 20s));
    ASSERT_TRUE(alice.sendText(QStringLiteral("hello")));
    EXPECT_TRUE(alice.waitText(QStringLiteral("hello from fake"), {}, 60s));
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-reply")).isEmpty());

    ASSERT_TRUE(alice.sendText(QStringLiteral("please run npm test")));
    ASSERT_TRUE(alice.waitFor({{"object", "ask-card-command"}, {"text", "npm test"}}, 60s));
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-ask-card")).isEmpty());
    ASSERT_TRUE(alice.click({{"type", "ostrel::AppButton"}, {"text", texts.agentPermissionStateAllow()}, {"index", 0}}));
    // The friend request is a permission of its own, asked at "Ask": a card of its own.
    ASSERT_TRUE(alice.waitFor({{"object", "perm-card-*"}}, 60s));
    EXPECT_TRUE(alice.waitText(texts.agentPermissionOpFriendAdd(), {}));
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-permission-card")).isEmpty());
    ASSERT_TRUE(alice.click({{"type", "ostrel::AppButton"}, {"text", texts.agentPermissionStateAllow()}, {"index", 0}}));
    EXPECT_TRUE(alice.waitText(texts.agentPermissionResultAllowed(texts.agentPermissionOpFriendAdd()), {}, 30s));
    EXPECT_TRUE(alice.waitText(QStringLiteral("tests ran"), {}, 60s));
    // The turn ends with its last reply: the header leaves "Thinking…" (a typing mark left on
    // lapses by itself within seconds).
    EXPECT_TRUE(alice.waitGone({{"object", "chatRoomStatus"}, {"text", texts.chatPeerThinking()}}, 20s))
        << alice.texts({{"object", "chatRoomHeader"}}).join(u'|').toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-permission-result")).isEmpty());

    bool asked = false;
    for (const QJsonObject& line : loggedLines(claudeLog)) {
        if (!line.contains(QStringLiteral("permission"))) continue;
        asked = true;
        EXPECT_EQ(line.value("permission").toString(), QStringLiteral("allow")) << "the fake receives her Allow";
        EXPECT_EQ(line.value("call_status").toInt(), 200);
    }
    EXPECT_TRUE(asked) << readFile(claudeLog).toStdString();
    EXPECT_FALSE(service().query(QStringLiteral("SELECT 1 FROM friend_requests WHERE to_user_id = ?"), {kBob}).isEmpty())
        << "the request reached Bob";

    qunsetenv("FAKE_CLAUDE_TOOL_ARGS");
    qunsetenv("FAKE_CLAUDE_TOOL");
    qunsetenv("FAKE_CLAUDE_SCENARIO");
    qunsetenv("FAKE_CLAUDE_LOG");
}

TEST_F(LocalAgentsFlowJourney, codex_is_added_with_the_owners_provider_noticed_its_agent_replies_and_a_long_command_stops) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QString codexLog = alice.folder() + QStringLiteral("/fake_codex.log");
    qputenv("FAKE_CODEX_LOG", codexLog.toUtf8());
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_codex.py"), QStringLiteral("codex")));
    // Her own configuration sends Codex elsewhere: the flow says the agent inherits it.
    // The relay answers on this machine, so the network checkup can reach it.
    ASSERT_TRUE(writeCodexRelayConfig(alice, service().origin()));
    ASSERT_TRUE(startSignedIn(alice, kFlowOwner));
    const AppLocalizations& texts = alice.l10n();
    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentsDesktopPage"}}));

    ASSERT_TRUE(alice.click({{"object", "localAgentsAddService"}}));
    ASSERT_TRUE(alice.click({{"object", "service-row-codex"}}));
    ASSERT_TRUE(alice.waitText(texts.localAgentsStatusReady(), QStringLiteral("flow-status"), 30s));
    EXPECT_TRUE(pageDownUntil(alice, QStringLiteral("add-local-agent-service-flow"),
                              {{"object", "flow-inherited-config"}, {"text", texts.localAgentsInheritedConfigNotice()}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("program-flow-codex")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "flow-action"}, {"text", texts.localAgentsServiceAdd()}}));
    ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"text", texts.localAgentsCreateTitle()}}));
    ASSERT_TRUE(fillCreatePage(alice, QStringLiteral("Coder"), alice.folder() + QStringLiteral("/home/coder"), QStringLiteral("-codex")));

    ASSERT_TRUE(alice.click({{"object", "localAgentCard:*"}, {"button", "right"}}));
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"text", texts.localAgentsOpenChat()}}));
    ASSERT_TRUE(alice.waitFor({{"object", "composer-field"}}, 20s));
    ASSERT_TRUE(alice.sendText(QStringLiteral("hello")));
    // One reply, whichever way the program is driven.
    EXPECT_TRUE(eventually(
        [&] {
            const QString shown = alice.texts().join(u'\n');
            return shown.contains(QStringLiteral("app reply")) || shown.contains(QStringLiteral("final reply"));
        },
        60s));
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-codex-reply")).isEmpty());

    // A long command. Her own provider is gone from the configuration, so the turn goes through
    // the program's server, which names each command's process.
    QFile config(alice.folder() + QStringLiteral("/home/.codex/config.toml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.close();
    ASSERT_TRUE(alice.sendText(QStringLiteral("run the long build")));
    const QString running = texts.localAgentActivityRunning() + QStringLiteral(" · make build · ");
    ASSERT_TRUE(alice.waitFor({{"object", "agentActivityStatusLine"}, {"text", QString(running + QStringLiteral("for "))}}, 60s))
        << "the chat's status line reads the running command and its time";
    const auto railSays = [&](const QString& words) {
        for (const QJsonValue& row : alice.command({{"op", "strings"}}).value("strings").toArray()) {
            const QJsonObject entry = row.toObject();
            if (entry.value("object").toString() == QStringLiteral("localAgentsRailItem") &&
                entry.value("text").toString().contains(words))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return railSays(QStringLiteral(" · ") + texts.localAgentActivityRunning()); }))
        << "the rail says Running";
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-status-line-running")).isEmpty());
    qint64 child = 0;
    for (const QJsonObject& line : loggedLines(codexLog))
        if (line.contains(QStringLiteral("long_child"))) child = line.value("long_child").toInteger();
    ASSERT_GT(child, 0) << readFile(codexLog).toStdString();
    const QString childProc = QStringLiteral("/proc/") + QString::number(child);
    ASSERT_TRUE(QFileInfo::exists(childProc));

    // The line opens the agent's log, where Stop ends the command's process.
    ASSERT_TRUE(alice.click({{"object", "agentActivityStatusLine"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentActivityTimeline"}}));
    ASSERT_TRUE(alice.waitFor({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("activity-log-running")).isEmpty());
    ASSERT_TRUE(alice.click({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}));
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(childProc); }, 30s)) << "the command's process is gone";
    EXPECT_TRUE(alice.waitGone({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}, 30s));
    EXPECT_TRUE(eventually([&] { return !railSays(texts.localAgentActivityRunning()); }, 30s))
        << "the rail no longer says Running";
    EXPECT_FALSE(alice.shot(QStringLiteral("activity-log-stopped")).isEmpty());
    qunsetenv("FAKE_CODEX_LOG");
}

TEST_F(LocalAgentsFlowJourney, a_compatible_model_service_is_listed_verified_and_stored_twice_apart) {
    ModelServiceThread models;
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kFlowOwner));
    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentsDesktopPage"}}));

    ASSERT_TRUE(addModelService(alice, models.baseUrl(), QStringLiteral("-first")));
    EXPECT_GE(models.completions(), 1) << "verified by a turn";
    const QJsonObject first = apiConfigs(alice).value("openai_compatible").toObject();
    EXPECT_EQ(first.value("daily_token_cap").toInteger(), 500000);
    EXPECT_EQ(first.value("default_model").toString(), QStringLiteral("m-large")) << "the first listed model";
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentServiceCard"}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("board-model-service")).isEmpty());

    // An agent on it, with the service's model; the persona editor opens on the template and
    // saves; the agent replies through the service.
    const QString workdir = alice.folder() + QStringLiteral("/home/sage");
    ASSERT_TRUE(alice.click({{"object", "localAgentsCreateAgent"}}));
    ASSERT_TRUE(fillCreatePage(alice, QStringLiteral("Sage"), workdir, QStringLiteral("-model")));
    ASSERT_TRUE(alice.click({{"object", "localAgentCard:*"}, {"button", "right"}}));
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"text", alice.l10n().localAgentsOpenChat()}}));
    ASSERT_TRUE(alice.waitFor({{"object", "composer-field"}}, 20s));
    const int before = models.completions();
    ASSERT_TRUE(alice.sendText(QStringLiteral("hello")));
    EXPECT_TRUE(alice.waitText(QStringLiteral("fallback"), {}, 60s)) << "the service's answer shows";
    EXPECT_GT(models.completions(), before);
    EXPECT_EQ(models.lastModel(), QStringLiteral("m-large")) << "the agent took the service's model";
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-model-reply")).isEmpty());

    ASSERT_TRUE(alice.launch(alice.l10n().conversationLauncherManage()));
    ASSERT_TRUE(alice.waitFor({{"object", "agentManagePage"}}));
    for (int page = 0; page < 4 && !alice.waitFor({{"object", "agent-persona"}}, 1s); ++page) {
        alice.click({{"within", "agent-nickname"}, {"type", "QLineEdit"}});
        alice.key(QStringLiteral("PageDown"));
    }
    ASSERT_TRUE(alice.click({{"object", "agent-persona"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentPersonaEditorPage"}}));
    EXPECT_TRUE(alice.waitText(QStringLiteral("## Who I am"), QStringLiteral("localAgentPersonaEditorPage")));
    EXPECT_FALSE(alice.shot(QStringLiteral("persona-editor")).isEmpty());
    ASSERT_TRUE(alice.type({{"within", "localAgentPersonaEditorPage"}, {"type", "QTextEdit"}}, QStringLiteral("\nA careful gardener.\n")));
    ASSERT_TRUE(alice.click({{"type", "ostrel::AppButton"}, {"text", alice.l10n().commonSave()}}));
    EXPECT_TRUE(alice.waitGone({{"object", "localAgentPersonaEditorPage"}}));
    EXPECT_TRUE(eventually([&] { return readFile(workdir + QStringLiteral("/ostrel/agent.md")).contains(QStringLiteral("A careful gardener.")); }));
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "agentManagePage"}}));
    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentsDesktopPage"}})) << alice.describe().toStdString();

    ASSERT_TRUE(addModelService(alice, models.baseUrl(), QStringLiteral("-second")));
    EXPECT_TRUE(apiConfigs(alice).contains(QStringLiteral("openai_compatible#2"))) << readFile(alice.folder() + QStringLiteral("/data/Ostrel/api_services.json")).toStdString();
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentServiceCard"}, {"index", 1}}));
}

}  // namespace
}  // namespace ostrel::journey
