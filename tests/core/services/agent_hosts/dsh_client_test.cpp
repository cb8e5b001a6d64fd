// The harness client's pure parts (the managed block of the patch file, the frame parsers, the
// base address rule) and its calls against a canned server.
#include "app/core/network/api_exception.h"
#include "app/core/services/local_agent/dsh_patch_file.h"
#include "app/core/services/local_agent/dsh_rpc_client.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/canned_http_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

// Checks the harness client in two halves: text and JSON functions called directly on literals,
// and DshRpcClient driven over loopback HTTP by a CannedHttpServer whose handler hands out
// prepared replies in order. The two constants are the shared fixture of the patch file tests: the
// YAML body for one address and token, and that body framed by the block markers. Client calls are
// coroutines, and runTask finishes each one before the next starts, so replies and recorded
// requests line up with the order of the calls.
const QString kDshYaml = dshMcpPatchYaml("http://127.0.0.1:5/mcp", "abc");
// Nothing is put between the YAML and the end marker, so the YAML has to bring its own final
// newline for the marker to stand on its own line. This must stay below kDshYaml, since
// initialisers in one file run from top to bottom.
const QString kDshBlock = kDshBlockStart + "\n" + kDshYaml + kDshBlockEnd + "\n";

TEST(DshPatchFileTest, the_block_is_added_once_at_the_end_and_removed_without_a_trace) {
    struct Case {
        const char* name;
        QString original;
        QString withBlock;
        QString withoutBlock;  ///< after adding and removing again
    };
    // An empty list "[]" cannot be followed by entries, so it gives way to the block and returns
    // once removal leaves no entry: "# mine\n[]\n" loses its second line and gets it back. A
    // missing file is the empty string and ends as "[]\n", not as empty text. An old block moves
    // to the end, and a start marker without an end takes everything after it along, here "- lost:
    // 1".
    const std::vector<Case> cases{
        {"empty list", "[]\n", kDshBlock, "[]\n"},
        {"no file", "", kDshBlock, "[]\n"},
        {"owner's entries", "- remove: x\n", "- remove: x\n" + kDshBlock, "- remove: x\n"},
        {"comments only", "# mine\n[]\n", "# mine\n" + kDshBlock, "# mine\n[]\n"},
        {"stale block in the middle", "- a: 1\n" + kDshBlock + "- b: 2\n", "- a: 1\n- b: 2\n" + kDshBlock,
         "- a: 1\n- b: 2\n"},
        {"start without end", "- a: 1\n" + kDshBlockStart + "  \n- lost: 1\n", "- a: 1\n" + kDshBlock, "- a: 1\n"},
    };
    for (const Case& c : cases) {
        const QString added = dshPatchWithOstrelBlock(c.original, kDshYaml);
        EXPECT_EQ(added, c.withBlock) << c.name;
        EXPECT_EQ(dshOstrelBlockCount(added), 1) << c.name;
        EXPECT_EQ(dshPatchWithOstrelBlock(added, kDshYaml), added) << c.name << ": adding twice changes nothing";
        EXPECT_EQ(dshPatchWithoutOstrelBlock(added), c.withoutBlock) << c.name;
    }
    // Text that never held a block comes back byte for byte.
    EXPECT_EQ(dshPatchWithoutOstrelBlock("- untouched: 1\n"), "- untouched: 1\n");
    // Nesting in YAML is made by spaces alone, so the indents are pinned: headers is a sibling of
    // url at eight, Authorization its child at ten.
    EXPECT_TRUE(kDshYaml.contains("\n        url: http://127.0.0.1:5/mcp\n        headers:\n"
                                  "          Authorization: Bearer abc\n"));
}

TEST(DshPatchFileTest, the_file_holding_the_token_is_written_owner_only) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/rudodo.patch.yml";
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[]\n");
    old.close();
    // The old file starts out readable by others, so the write has to tighten an existing mode and
    // not merely create a new file with the right one.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    ASSERT_TRUE(dshWritePatchFile(path, kDshBlock));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600, read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DshFramesTest, parsers_take_only_their_own_kind) {
    // The arguments are JSON inside a JSON string, so they are decoded twice and "\\n" ends as a
    // real line break. file_path is preferred to path, and its white space is collapsed: "
    // b.txt\n  c " gives "b.txt c", shown after the tool's name.
    const Json call = Json::parse(R"({"type":"tool/call","data":{"callId":"c1","name":"read",
        "arguments":"{\"path\":\"a.txt\",\"file_path\":\"  b.txt\\n  c \"}"}})");
    EXPECT_EQ(dshToolCallOf(call), (std::pair<QString, QString>{"read b.txt c", "c1"}));
    struct ArgumentCase {
        const char* arguments;
        std::optional<QString> summary;
    };
    // Text that does not parse gives no summary instead of an exception. A number does not count,
    // so the note is the single string and is used, whereas a and b are two strings with nothing
    // to choose between them.
    for (const ArgumentCase& c : std::vector<ArgumentCase>{{"{}", {}},
                                                           {"not json", {}},
                                                           {R"({"n":1,"note":"only"})", "only"},
                                                           {R"({"a":"x","b":"y"})", {}},
                                                           {R"({"cmd":"ls"})", "ls"}})
        EXPECT_EQ(dshToolCallArgument(Json(c.arguments)), c.summary) << c.arguments;
    // Long arguments are cut: 250 characters become the first 200 plus an ellipsis.
    EXPECT_EQ(dshToolCallArgument(Json(R"({"query":")" + std::string(250, 'q') + "\"}")), QString(200, 'q') + "…");

    const Json result = Json::parse(R"({"type":"tool/result","data":{"message":{"content":[
        {"type":"tool-result","toolCallId":"c1","isError":true},{"type":"tool-result","toolCallId":"c2"}]}}})");
    // With several parts in one message the last call id wins, while an error in one of them marks
    // the whole result: c1 failed, c2 did not, and the answer is c2 with true.
    EXPECT_EQ(dshToolResultOf(result), (std::pair<QString, bool>{"c2", true}));
    EXPECT_EQ(dshToolResultOf(Json::parse(R"({"type":"tool/result","data":{"source":{"callId":"c9"}}})")),
              (std::pair<QString, bool>{"c9", false}));
    // An end without a reason still yields a value, because nullopt is kept for events that are
    // not a turn's end, as the tool call below shows.
    EXPECT_EQ(dshTurnEndReasonOf(Json::parse(R"({"type":"turn/end","data":{}})")), "unknown");
    EXPECT_EQ(dshTurnEndReasonOf(Json::parse(R"({"type":"turn/end","data":{"reason":{"kind":"completed"}}})")),
              "completed");
    EXPECT_EQ(dshAssistantTextOf(Json::parse(R"({"type":"assistant/message","data":{"message":{"content":[
        {"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}}})")),
              "ab");
    EXPECT_EQ(dshTurnEndReasonOf(call), std::nullopt);

    const Json frame = Json::parse(R"({"method":"approval/requested","rpcId":"r1","payload":{"sessionId":"s1"}})");
    EXPECT_TRUE(dshAnswerableFrameOf(frame, "s1").has_value());
    EXPECT_FALSE(dshAnswerableFrameOf(frame, "s2").has_value()) << "another session's request is not ours";
    // A request that waits for an answer is not a session event, even for its own session.
    EXPECT_FALSE(dshSessionEventOf(frame, "s1").has_value());

    // Duplicates are listed once in order of first appearance: the second "a" and the second "low"
    // vanish, and the effort "max" on the repeated "a" does not join the list.
    EXPECT_EQ(dshModelCatalogOf(Json::parse(R"({"groups":[{"models":[{"id":"a"},
        {"id":"b","reasoning":{"defaultEffort":"high","efforts":[{"id":"low"},{"id":"high"},{"id":"low"}]}},
        {"id":"a","reasoning":{"efforts":[{"id":"max"}]}}]}]})")),
              (DshModelCatalog{.defaultEffort = "high", .efforts = {"low", "high"}, .models = {"a", "b"}}));
    EXPECT_TRUE(dshHasActiveProvider(Json::parse(R"({"providers":[{"active":false},{"active":true}]})")));
    // Only a JSON true counts as active; the string "yes" does not.
    EXPECT_FALSE(dshHasActiveProvider(Json::parse(R"({"providers":[{"active":"yes"}]})")));
}

TEST(DshAttachBaseTest, only_loopback_or_https_addresses_are_taken) {
    struct Case {
        const char* configured;
        const char* base;
    };
    for (const Case& c : std::vector<Case>{{"", "http://127.0.0.1:3080"},
                                           {"127.0.0.1:4000", "http://127.0.0.1:3080"},
                                           {"http://localhost:4000", "http://localhost:4000"},
                                           {"http://[::1]:4000", "http://[::1]:4000"},
                                           {"http://192.168.1.20:3080", "http://127.0.0.1:3080"},
                                           {"https://dsh.example.org", "https://dsh.example.org"},
                                           {"ftp://127.0.0.1", "http://127.0.0.1:3080"}})
        EXPECT_EQ(dshAttachBaseFrom(c.configured), QUrl(c.base)) << c.configured;
}

TEST(DshRpcClientTest, calls_number_their_ids_and_read_only_successful_results) {
    // One reply is taken per request, so a call added to this test needs a reply at the matching
    // place in the list.
    QList<QByteArray> answers{R"({"result":{"ok":true,"value":5}})", R"({"result":{"ok":true,"value":{"a":1}}})",
                              R"({"result":{"ok":false,"error":{"code":"x"}}})", "[1]", R"({"nothing":1})"};
    CannedHttpServer server([&answers](const CannedRequest&) -> std::optional<CannedReply> {
        return CannedReply{200, {}, answers.takeFirst()};
    });
    auto scheduler = std::make_shared<QtScheduler>();
    DshRpcClient client(QUrl(server.origin()), scheduler);
    EXPECT_EQ(runTask(client.call("host.describe", Json::object())), Json::object()) << "a value that is no object";
    EXPECT_EQ(runTask(client.call("session.create", {{"cwd", "/w"}})), Json::parse(R"({"a":1})"));
    const std::vector<std::pair<const char*, const char*>> failures{
        {"session.prompt", R"(dsh session.prompt: {"code":"x"})"},
        {"llm.models", "dsh llm.models: non-object response: [1]"},
        {"llm.providers", R"(dsh llm.providers: no result in: {"nothing":1})"}};
    for (const auto& [method, message] : failures) {
        try {
            runTask(client.call(method, Json::object()));
            ADD_FAILURE() << method;
        } catch (const DshRpcException& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    // The checks below index this list, so a wrong count has to stop the test. Five requests for
    // five calls also show that failed calls are not sent again.
    ASSERT_EQ(server.requests().size(), 5);
    EXPECT_EQ(server.requests()[0].target, "/api/host.describe");
    // The id counter starts at 0 and moves by one with each call, also across different methods.
    EXPECT_EQ(parseJsonObject(server.requests()[0].body)->at("rpcId"), "ostrel-0");
    EXPECT_EQ(parseJsonObject(server.requests()[1].body)->at("rpcId"), "ostrel-1");
    EXPECT_EQ(parseJsonObject(server.requests()[1].body)->at("type"), "client-request");
}

TEST(DshRpcClientTest, answers_report_every_refusal_as_a_detail) {
    struct Case {
        CannedReply reply;
        DshReceipt receipt;
    };
    // A missing reason is replaced by the whole receipt, a body that is not JSON is quoted, and an
    // HTTP error gives its status with the trimmed body: " late " becomes "HTTP 409: late".
    const std::vector<Case> cases{
        {{200, {}, R"({"accepted":true})"}, {.accepted = true}},
        {{200, {}, R"({"accepted":false,"reason":"stale"})"}, {.detail = "stale"}},
        {{200, {}, R"({"accepted":false})"}, {.detail = R"(receipt: {"accepted":false})"}},
        {{200, {}, "ok!"}, {.detail = "non-JSON receipt: ok!"}},
        {{409, {}, " late "}, {.detail = "HTTP 409: late"}},
    };
    qsizetype next = 0;
    // The handler walks the table with its own index, so the loop below must send exactly one
    // answer per row, in the same order.
    CannedHttpServer server([&](const CannedRequest&) -> std::optional<CannedReply> { return cases[next++].reply; });
    auto scheduler = std::make_shared<QtScheduler>();
    DshRpcClient client(QUrl(server.origin()), scheduler);
    for (const Case& c : cases) EXPECT_EQ(runTask(client.respond("r1", dshOkResult({{"x", 1}}))), c.receipt);
    EXPECT_EQ(parseJsonObject(server.requests()[0].body),
              Json::parse(R"({"type":"client-response","rpcId":"r1","result":{"ok":true,"value":{"x":1}}})"));

    // Nothing is expected to listen on port 1. The same refused connection is a receipt that is
    // not accepted for respond, but an exception for call, so callers need to handle the two
    // differently.
    DshRpcClient nobody(QUrl("http://127.0.0.1:1"), scheduler);
    EXPECT_FALSE(runTask(nobody.respond("r", dshCancelledResult())).accepted);
    EXPECT_THROW(runTask(nobody.call("host.describe", Json::object())), TransportException);
}

}  // namespace
}  // namespace ostrel::test
