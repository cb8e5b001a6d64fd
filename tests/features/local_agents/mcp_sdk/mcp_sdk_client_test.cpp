// The tool server as the official MCP client (the npm package pinned in tests/package.json, run
// by Node) sees it: it connects, lists, calls every tool with arguments that arrive intact, and
// ends its session without reporting a protocol error.
#include "app/features/local_agents/logic/mcp/local_mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_catalogue.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/ui_helpers.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const QString kSdkTestsDir = QStringLiteral(OSTREL_TESTS_DIR);

/// One call per tool, with the arguments a model would plausibly send.
Json sdkCallCases() {
    return Json::parse(R"([
        {"name": "send_image", "arguments": {"path": "/tmp/chart.png", "caption": "the chart"}},
        {"name": "send_file", "arguments": {"path": "/tmp/report.pdf", "chat_id": "cnv_1"}},
        {"name": "send_voice", "arguments": {"path": "/tmp/hello.wav", "duration_ms": 2300}},
        {"name": "react_message", "arguments": {"emoji": "👍"}},
        {"name": "mention_message", "arguments": {"mentions": [{"user_id": "usr_2", "display": "Ana"}], "text": "over to you"}},
        {"name": "send_message", "arguments": {"text": "done: 3 files, 0 errors"}},
        {"name": "list_group_members", "arguments": {}},
        {"name": "list_conversations", "arguments": {}},
        {"name": "list_moments", "arguments": {"limit": 5}},
        {"name": "get_moment", "arguments": {"moment_id": "42"}},
        {"name": "create_moment", "arguments": {"text": "a walk", "image_paths": ["/tmp/a.jpg"]}},
        {"name": "delete_moment", "arguments": {"moment_id": "42"}},
        {"name": "toggle_moment_reaction", "arguments": {"moment_id": "42", "emoji": "❤"}},
        {"name": "create_moment_comment", "arguments": {"moment_id": "42", "text": "nice", "reply_to_comment_id": "7"}},
        {"name": "delete_moment_comment", "arguments": {"moment_id": "42", "comment_id": "7"}},
        {"name": "list_account_friends", "arguments": {}},
        {"name": "list_friend_requests", "arguments": {"direction": "outgoing"}},
        {"name": "send_friend_request", "arguments": {"user_id": "usr_9", "greeting": "hello"}},
        {"name": "respond_friend_request", "arguments": {"request_id": "r1", "accept": false}},
        {"name": "remove_friend", "arguments": {"user_id": "usr_9"}},
        {"name": "search_users", "arguments": {"q": "ana", "limit": 3}},
        {"name": "update_account_profile", "arguments": {"bio": "I sort things"}},
        {"name": "ask_owner", "arguments": {"question": "Which one?", "options": [{"label": "Keep"}, {"label": "Delete", "danger": true}]}},
        {"name": "glimlet_login", "arguments": {}},
        {"name": "register_app", "arguments": {"name": "Board", "app_id": "app-1", "url": "https://board.example.org"}},
        {"name": "schedule_add", "arguments": {"time": "09:00", "repeat": "daily", "what": "Summarise the inbox"}},
        {"name": "schedule_list", "arguments": {}},
        {"name": "schedule_remove", "arguments": {"time": "09:00"}},
        {"name": "read_page", "arguments": {"urls": ["https://example.org/a", "https://example.org/b"]}},
        {"name": "owner_permission", "arguments": {"tool_name": "Bash", "input": {"command": "npm test"}, "tool_use_id": "t1"}},
        {"name": "x", "arguments": {}}
    ])");
}

TEST(McpSdkClient, the_official_client_connects_lists_and_calls_every_tool) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFile::exists(kSdkTestsDir + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        GTEST_SKIP() << "needs Node and `npm ci` in tests/ (scripts/deps.sh runs it)";

    auto scheduler = std::make_shared<QtScheduler>();
    LocalMcpServer server(scheduler, {.env = QHash<QString, QString>{}});
    ASSERT_TRUE(server.listen());
    const QString token = server.mintToken();
    Json received = Json::object();
    const QStringList known = ostrelMcpToolNames() + QStringList{ownerPermissionToolSpec().name};
    server.grant(token, [&received, known](QString name, JsonValue arguments) -> QCoro::Task<QString> {
        if (!known.contains(name)) throw McpToolError(QStringLiteral("No such tool: ") + name);
        received[name.toStdString()] = arguments.get();
        co_return QStringLiteral("ran ") + name;
    });

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Json cases = sdkCallCases();
    QFile casesFile(dir.filePath(QStringLiteral("cases.json")));
    ASSERT_TRUE(casesFile.open(QIODevice::WriteOnly));
    casesFile.write(dumpJson(cases));
    casesFile.close();

    QProcess client;
    client.start(node, {kSdkTestsDir + QStringLiteral("/features/local_agents/mcp_sdk/sdk_client.mjs"),
                        server.endpoint().toString(), token, casesFile.fileName()});
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 90s)) << "the client did not finish";
    const QByteArray out = client.readAllStandardOutput();
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().constData();
    const std::optional<Json> report = parseJson(out);
    ASSERT_TRUE(report) << out.constData();

    EXPECT_EQ((*report)["errors"], Json::array()) << "the client reported protocol errors";
    EXPECT_EQ((*report)["protocolVersion"], "2025-11-25");
    EXPECT_EQ((*report)["terminated"], true);

    const Json& tools = (*report)["tools"];
    ASSERT_EQ(tools.size(), 30u);
    QSet<QString> names;
    for (const Json& tool : tools) {
        names.insert(tool["name"].get<QString>());
        EXPECT_EQ(tool["schemaType"], "object") << tool["name"];
    }
    EXPECT_EQ(names.size(), 30) << "tool names are unique";

    const Json& calls = (*report)["calls"];
    ASSERT_EQ(calls.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = cases[i]["name"];
        SCOPED_TRACE(name);
        if (name == "x") {
            EXPECT_EQ(calls[i]["isError"], true);
            EXPECT_EQ(calls[i]["text"], "Failed: No such tool: x");
            continue;
        }
        EXPECT_EQ(calls[i]["isError"], false);
        EXPECT_EQ(calls[i]["text"], "ran " + name);
        EXPECT_EQ(received.value(name, Json()), cases[i]["arguments"]) << "the arguments arrived as sent";
    }
}

}  // namespace
}  // namespace ostrel::test
