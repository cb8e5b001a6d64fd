// The agent's chat, owner, schedule, page and login tools against one connection: what each call
// reads and refuses before anything leaves, what reaches the chat, the owner's choice card, the
// schedule file, and the roots of the model-service host.
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/features/local_agents/logic/channel/ask_card.h"
#include "app/features/local_agents/logic/mcp/ost_tools.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The conversation list faked in ToolRig gives this id as a group, so a message sent to it is
// expected to carry the "to" type "group", where kOwnerChat carries "direct".
const QString kToolGroup = QStringLiteral("cnv_group");

// One call of the faked upload, kept so a test can check the bytes, name and MIME type that would
// have left the machine. A refused call leaves no entry.
struct ToolUpload {
    QByteArray bytes;
    QString fileName;
    QString mimeType;
};

/// What a page reader of a test was asked.
class RecordingPageReader final : public TurnPageReader {
public:
    // The addresses are recorded before the fixed text is returned, one list entry per call, so a
    // test can tell a refusal (nothing asked) from a read and can see that several addresses
    // arrive in a single call.
    QCoro::Task<QString> readAll(QStringList urls) override {
        asked.push_back(urls);
        co_return QStringLiteral("page text");
    }
    QList<QStringList> asked;
};

// The trigger is the message a reaction falls back on when the call names no message_id. Left at
// its default, react_message has no target and refuses.
McpTurnScope ownerScope(std::optional<QString> trigger = std::nullopt) {
    return McpTurnScope{kOwnerChat, false, std::move(trigger), false};
}

/// A linked connection whose uploads and service reads are fakes.
struct ToolRig {
    // The callback and the upload fake capture this, so a ToolRig must stay where it was built and
    // not be copied or moved. The rig member is constructed before uploads, so the fake is only
    // stored at that point; linking waits for the constructor body, when every member exists.
    explicit ToolRig(std::function<void(LocalAgentConnectionDeps&)> more = {})
        : rig({}, [this, more](LocalAgentConnectionSetup&, LocalAgentConnectionDeps& deps) {
              deps.uploadMedia = [this](QString, QByteArray bytes, QString fileName,
                                        QString mimeType) -> QCoro::Task<UploadedMedia> {
                  // Recorded before the answer is given. The answer names the kind "image"
                  // whatever was sent, which is why the expected texts further down say the server
                  // identified even a .bin file as an image.
                  uploads.push_back({bytes, fileName, mimeType});
                  co_return UploadedMedia{QStringLiteral("image"), QStringLiteral("https://media.test/1"), fileName,
                                          mimeType, bytes.size()};
              };
              deps.fetchConversations = [](QString) -> QCoro::Task<QList<AgentConversationRow>> {
                  co_return QList<AgentConversationRow>{
                      {kOwnerChat, QStringLiteral("direct"), std::nullopt, QStringLiteral("Owner"), kOwner},
                      {kToolGroup, QStringLiteral("group"), QStringLiteral("Climbers"), std::nullopt, std::nullopt}};
              };
              // Runs after both fakes are set, so a test can replace either of them or add
              // another, as the login test does.
              if (more) more(deps);
          }) {
        rig.connect();
    }

    /// The tool's text, or "Failed: " + the refusal, as the program would read it.
    QString call(const QString& tool, const Json& arguments, McpTurnScope scope = ownerScope(),
                 std::shared_ptr<TurnPageReader> reader = nullptr) {
        // Each call gets its own copy of the scope, shared with the tool and kept here. What the
        // tool sets during the turn, such as mentionSent, can then be read afterwards, and a flag
        // from one call does not carry over into the next.
        lastScope = std::make_shared<McpTurnScope>(scope);
        TurnToolCall call{tool, JsonValue(arguments), lastScope, std::move(reader)};
        try {
            return runTask(runOstrelTool(*rig.connection, std::move(call)), 60s);
        } catch (const AppException& failure) {
            // Refusals become plain text so that a table can hold successes and failures in one
            // column. Exceptions of other types are not caught here and fail the test.
            return QStringLiteral("Failed: ") + failure.message();
        }
    }

    /// (chat, "to" type, fragments) of every message the agent sent.
    QList<std::tuple<QString, QString, Json>> sent() const {
        // Gathers over the logs of all the rig's channels, so a message is found whichever channel
        // carried it. A missing chat id or "to" becomes an empty string, which then fails the
        // comparison in the test rather than crashing it.
        QList<std::tuple<QString, QString, Json>> all;
        for (const auto& log : rig.channels.logs) {
            for (const Envelope& envelope : log->sent(QStringLiteral("message.send")))
                all.push_back({envelope.chatId.value_or(QString()), envelope.to ? envelope.to->type : QString(),
                               envelope.payload.get()["message"]["body"]["fragments"]});
        }
        return all;
    }

    // Lies under the rig's own workspace, so the schedule tests can read the file from disk and
    // not only trust what the tool says about it.
    QString schedulePath() const {
        return QDir(OstrelDir::pathFor(rig.workspace.path())).filePath(QStringLiteral("schedule.md"));
    }

    ConnectionRig rig;
    QList<ToolUpload> uploads;
    // Null until the first call(), then replaced by each later one.
    std::shared_ptr<McpTurnScope> lastScope;
};

// resize() sets the length without writing any content, which makes a file of 100 MiB quick to
// create. A failure is reported with ADD_FAILURE because the ASSERT macros need a function that
// returns void.
QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) ADD_FAILURE() << "cannot make " << name.toStdString();
    return path;
}

// Every row must match both the text handed to the model and what reached a chat, so a tool that
// refuses in words but still sends would fail here.
TEST(OstrelChatTools, arguments_are_read_and_refused_before_anything_reaches_a_chat) {
    struct Case {
        const char* tool;
        Json arguments;
        McpTurnScope scope;
        QString expected;
        /// (chat, "to" type) of the message that went out; none when nothing was sent.
        std::optional<std::pair<QString, QString>> sentTo;
    };
    // With no chat_id the message goes to the chat of the turn. Text made only of spaces counts as
    // missing, and a display of "@" is refused as missing because nothing is left of the name once
    // the sign is taken off. The mention rows use a group scope so that they get as far as the
    // check of the mentions themselves.
    const QList<Case> cases = {
        {"send_message", Json{{"text", "hi"}, {"chat_id", "usr_ann"}}, ownerScope(),
         "Failed: The destination must be a cnv_ conversation id, not a user id. Use list_conversations to find your "
         "conversation with this person, then use its chat_id.",
         std::nullopt},
        {"send_message", Json{{"text", "hi"}, {"chat_id", "room-1"}}, ownerScope(),
         "Failed: Unrecognised chat_id: room-1. It should be a cnv_ conversation id (list_conversations has them).",
         std::nullopt},
        {"send_message", Json{{"text", "   "}}, ownerScope(), "Failed: Missing argument text.", std::nullopt},
        {"send_message", Json{{"text", " hi "}}, ownerScope(), "Sent to the current conversation.",
         std::pair{kOwnerChat, QStringLiteral("direct")}},
        {"send_message", Json{{"text", "hi"}, {"chat_id", kToolGroup}}, ownerScope(), "Sent to cnv_group.",
         std::pair{kToolGroup, QStringLiteral("group")}},
        {"react_message", Json::object(), ownerScope(),
         "Failed: There is no target message to react to this turn; pass a message_id.", std::nullopt},
        {"mention_message", Json{{"mentions", Json::array({"usr_ann"})}}, McpTurnScope{kToolGroup, true},
         "Failed: mentions[0] is not an object.", std::nullopt},
        {"mention_message", Json{{"mentions", Json::array({Json{{"user_id", "usr_ann"}, {"display", "@"}}})}},
         McpTurnScope{kToolGroup, true}, "Failed: mentions[0] is missing display (the shown name).", std::nullopt},
        {"mention_message", Json{{"mentions", Json::array()}}, McpTurnScope{kToolGroup, true},
         "Failed: Give at least one mention target (use list_group_members to get a user_id first).", std::nullopt},
        {"send_file", Json{{"path", "/nonexistent/report.pdf"}}, ownerScope(),
         "Failed: No such file: /nonexistent/report.pdf. What you send must be an absolute path that really exists on "
         "this machine.",
         std::nullopt},
        {"no_such_tool", Json::object(), ownerScope(), "Failed: No such tool: no_such_tool", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        // A new rig for each row, so the counts of messages and uploads below belong to that row
        // alone.
        ToolRig tools;
        EXPECT_EQ(tools.call(QString::fromLatin1(c.tool), c.arguments, c.scope), c.expected);
        const auto sent = tools.sent();
        // ASSERT rather than EXPECT, because sent[0] is read next and must exist.
        ASSERT_EQ(sent.size(), c.sentTo ? 1 : 0);
        if (c.sentTo) {
            EXPECT_EQ(std::get<0>(sent[0]), c.sentTo->first);
            EXPECT_EQ(std::get<1>(sent[0]), c.sentTo->second);
            // One of the rows that send passes " hi ", so this also shows that the text is trimmed
            // before it goes out.
            EXPECT_EQ(std::get<2>(sent[0])[0]["text"], "hi");
        }
        EXPECT_TRUE(tools.uploads.isEmpty());
    }
}

// Three mentions name two people. usr_ann comes twice, once under user_id and once under userId,
// and the first entry wins: the result says "Ann", not "Annie".
TEST(OstrelChatTools, a_mention_addresses_each_person_once_and_the_turn_then_sends_no_reply) {
    ToolRig tools;
    // Covers the spellings a model may use: user_id or userId for the person, display or name for
    // the shown name, with or without a leading "@".
    const Json mentions = Json::array({Json{{"user_id", "usr_ann"}, {"display", "@Ann"}},
                                       Json{{"userId", "usr_ann"}, {"display", "Annie"}},
                                       Json{{"user_id", "usr_bo"}, {"name", "Bo"}}});
    EXPECT_EQ(tools.call(QStringLiteral("mention_message"), Json{{"mentions", mentions}, {"text", " see this "}},
                         McpTurnScope{kToolGroup, true}),
              "Sent, mentioning: Ann, Bo. That message is already in the group, so do not return the body again this "
              "turn.");
    // The tool leaves this mark on the shared scope. It is read through lastScope because call()
    // copied the scope that was passed in.
    EXPECT_TRUE(tools.lastScope->mentionSent);
    const auto sent = tools.sent();
    ASSERT_EQ(sent.size(), 1);
    const Json& fragments = std::get<2>(sent[0]);
    // Two mention fragments, one for each person, and then the text. Without the merging of
    // usr_ann there would be four.
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(fragments[0]["user_id"], "usr_ann");
    EXPECT_EQ(fragments[1]["user_id"], "usr_bo");
    // The trailing space of " see this " is gone while one space stays in front, which keeps the
    // text apart from the mention before it.
    EXPECT_EQ(fragments[2]["text"], " see this");

    // The same empty arguments are refused in the table above, where the scope has no trigger.
    // Here msg-9 is the target, and a thumbs-up is used since no emoji was given.
    EXPECT_EQ(tools.call(QStringLiteral("react_message"), Json::object(), ownerScope(QStringLiteral("msg-9"))),
              "Reacted 👍. If there is nothing else to say, output only <ostrel:no-reply/> for this turn.");
}

// Checks the size limit on both sides, the rounding in the texts and the MIME type chosen from the
// file name.
TEST(OstrelChatTools, files_are_sent_up_to_one_hundred_mebibytes_and_described_by_size) {
    QTemporaryDir files;
    struct Case {
        const char* tool;
        QString name;
        qint64 size;
        Json extra;
        QString expected;
        /// The MIME type uploaded; empty when nothing was.
        QString mime;
    };
    // The cap is 100 * 1024 * 1024 = 104857600 bytes and is itself allowed; one byte more is
    // refused, although both sizes round to "100.0 MB". 1536 / 1024 gives "1.5 KB". A duration may
    // be a number or a numeric string: "1500" shows as 1.5s, and 2 ms rounds down to 0.0s. The
    // extension is matched without regard to case (chart.PNG), and a voice file with no extension
    // is uploaded as audio/wav.
    const QList<Case> cases = {
        {"send_file", "exact.bin", 104857600, Json::object(),
         "Sent: file exact.bin (100.0 MB, the server identified it as image).", "application/octet-stream"},
        {"send_file", "over.bin", 104857601, Json::object(),
         "Failed: This file is 100.0 MB, over the 100.0 MB cap, so it cannot be sent.", ""},
        {"send_image", "chart.PNG", 1536, Json{{"caption", "Q3"}},
         "Sent: image chart.PNG (1.5 KB, the server identified it as image).", "image/png"},
        {"send_file", "empty.txt", 0, Json::object(), "Failed: This file is empty: " + files.filePath("empty.txt") + ".", ""},
        {"send_voice", "note.m4a", 10, Json{{"duration_ms", 2}}, "Sent: voice message note.m4a (0.0s).", "audio/mp4"},
        {"send_voice", "note.wav", 10, Json{{"duration_ms", "1500"}}, "Sent: voice message note.wav (1.5s).", "audio/wav"},
        {"send_voice", "clip", 10, Json::object(),
         "Sent: voice message clip. No duration_ms was given, so the bubble will show 0 seconds — pass the duration (in "
         "milliseconds) next time.",
         "audio/wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ToolRig tools;
        Json arguments = c.extra;
        // The path is added here, not in the table, because it depends on the temporary directory
        // and the file must exist before the call.
        arguments["path"] = sparseFile(files, c.name, c.size);
        EXPECT_EQ(tools.call(QString::fromLatin1(c.tool), arguments), c.expected);
        // A row with no MIME type expects no upload at all, so an oversized or empty file has to
        // be refused before its bytes are handed on.
        ASSERT_EQ(tools.uploads.size(), c.mime.isEmpty() ? 0 : 1);
        if (c.mime.isEmpty()) continue;
        EXPECT_EQ(tools.uploads[0].bytes.size(), c.size);
        EXPECT_EQ(tools.uploads[0].fileName, c.name);
        EXPECT_EQ(tools.uploads[0].mimeType, c.mime);
        // Drops each sent file at once, so the 100 MiB one does not stay for the rest of the loop.
        // Rows that were refused skip this, and their files go when the QTemporaryDir is
        // destroyed.
        QFile::remove(files.filePath(c.name));
    }
}

// The same tool is held to different limits depending on the host. With apiModel set, a path must
// lie in the project and must not look like a credential; a host that is a program of its own may
// send the file outside the project.
TEST(OstrelChatTools, the_model_service_host_reads_only_inside_its_project_and_never_a_credential) {
    QTemporaryDir outside;
    QFile secretOutside(outside.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(secretOutside.open(QIODevice::WriteOnly));
    secretOutside.write("private");
    // Closed so that the content is flushed to disk before the tool opens the file by its path.
    secretOutside.close();
    struct Case {
        const char* name;
        bool apiModel;
        QString relativeInProject;
        bool outsideProject;
        QString expectedStart;
    };
    // The key file holds the same harmless bytes as report.txt, so its refusal rests on the path
    // alone. The last row sends the very file that the first row is refused, which shows that the
    // difference comes from the host.
    const QList<Case> cases = {
        {"outside the project", true, {}, true, "Failed: Refused: outside your allowed directories."},
        {"a key inside the project", true, "keys/id_rsa", false, "Failed: Refused: this looks like a credential file."},
        {"a plain file inside the project", true, "report.txt", false, "Sent: file report.txt"},
        {"a program host reads the file itself", false, {}, true, "Sent: file notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRig tools;
        // Set on the host before the call, so the tool meets this value when it decides on the
        // path.
        tools.rig.host->apiModel = c.apiModel;
        QString path = secretOutside.fileName();
        if (!c.outsideProject) {
            path = QDir(tools.rig.workspace.path()).filePath(c.relativeInProject);
            // "keys/id_rsa" needs its parent directory, which QFile would not create by itself.
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Scoped to this block on purpose: its destructor closes and flushes the file before
            // the tool is called below.
            QFile inside(path);
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
            inside.write("content");
        }
        const QString text = tools.call(QStringLiteral("send_file"), Json{{"path", path}});
        EXPECT_TRUE(text.startsWith(c.expectedStart)) << text.toStdString();
        // Ties the upload count to the text, so a refusal that had already uploaded the file would
        // be caught.
        EXPECT_EQ(tools.uploads.size(), text.startsWith(QLatin1String("Sent")) ? 1 : 0);
    }
}

// Labels are measured in display columns, not characters. A CJK character takes two and a Latin
// one takes one, with 12 as the most that fits.
TEST(OstrelOwnerTools, ask_options_fit_a_button_and_a_card_holds_two_to_four) {
    const QString fiveCjk = QStringLiteral("今天去爬山");
    const QString sevenCjk = QStringLiteral("今天下午去爬山吧");
    struct Case {
        Json options;
        QString refusal;
    };
    // Five CJK characters take 10 columns and pass; seven take 14 and are refused. "twelve chars"
    // is exactly 12 and passes, "thirteen char" is 13 and does not. Equal labels are accepted, as
    // the first row shows. Options given as a plain string, not an array, are answered like an
    // empty list, and a label of spaces counts as no label.
    const QList<Case> cases = {
        {Json::array({fiveCjk, Json{{"label", fiveCjk}, {"danger", true}}, fiveCjk}), {}},
        {Json::array({"Yes", sevenCjk.left(7)}),
         "The option \"今天下午去爬山\" is too long to fit in a button — keep each one within about six CJK characters or "
         "twelve Latin characters."},
        {Json::array({"Yes", "twelve chars"}), {}},
        {Json::array({"Yes", "thirteen char"}),
         "The option \"thirteen char\" is too long to fit in a button — keep each one within about six CJK characters "
         "or twelve Latin characters."},
        {Json::array({"only"}), "With only one option there is nothing to ask; just do it."},
        {Json::array(), "options needs at least 2 entries."},
        {Json("Yes, No"), "options needs at least 2 entries."},
        {Json::array({"a", "b", "c", "d", "e"}),
         "At most 4 options are allowed and you gave 5 — this card is one decision, not a picker. Split it into two "
         "questions, or just send a list message and let the owner reply with a number."},
        {Json::array({"a", Json{{"label", "  "}}}), "Every option needs a label."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.dump());
        try {
            const QList<AskOption> options = parseAskOptions(c.options);
            // Fails when a row that should be refused gets through. The catch below covers the
            // opposite: a row meant to pass has an empty refusal, which no real message equals.
            EXPECT_TRUE(c.refusal.isEmpty());
            EXPECT_EQ(options.size(), qsizetype(c.options.size()));
        } catch (const McpToolError& refused) {
            EXPECT_EQ(refused.message(), c.refusal);
        }
    }
    // An option may be a bare string or an object. Only a JSON true marks it as dangerous here;
    // the string "yes" does not.
    EXPECT_EQ(parseAskOptions(Json::array({"a", Json{{"label", "b"}, {"danger", true}}, Json{{"label", "c"}, {"danger", "yes"}}})),
              (QList<AskOption>{{"a", false}, {"b", true}, {"c", false}}));
    EXPECT_EQ(askLabelDisplayWidth(QStringLiteral("👍a")), 3) << "a surrogate pair is one wide code point";
}

// ask_owner does not finish until the owner replies or the time runs out, so both endings are
// driven from outside while the call is still pending.
TEST(OstrelOwnerTools, the_owners_pick_is_handed_back_and_silence_is_not_a_choice) {
    ToolRig tools;
    std::optional<QString> text;
    // call() cannot be used here, as it blocks until the tool returns. This starts the tool in the
    // background and lets it write its result to text.
    const auto ask = [&tools, &text]() {
        // Clears the answer of the previous question, so that a value found later can only come
        // from this one.
        text.reset();
        auto scope = std::make_shared<McpTurnScope>(ownerScope());
        TurnToolCall call{QStringLiteral("ask_owner"),
                          JsonValue(Json{{"question", "Which day?"}, {"options", Json::array({"Monday", "Tuesday"})}}),
                          scope, nullptr};
        // The coroutine takes its values as parameters, which are copied into its frame. Captures
        // would live in the temporary lambda object and be gone by the time the coroutine resumes.
        // The pointers stay valid because tools and text outlive both questions.
        fireAndForget(
            [](ConnectionRig* rig, TurnToolCall call, std::optional<QString>* out) -> QCoro::Task<void> {
                auto running = runOstrelTool(*rig->connection, std::move(call));
                *out = co_await std::move(running);
            }(&tools.rig, std::move(call), &text),
            QStringLiteral("test.ask"));
        // Lets the pending work run until the card is out; a reply pushed earlier would find no
        // question to answer.
        tools.rig.settle();
    };
    ask();
    ASSERT_FALSE(text.has_value()) << "the card waits for the owner";
    // The owner answers with the option's number, counted from 1, so "2" picks "Tuesday".
    tools.rig.push(chatMessage(QStringLiteral("reply-1"), kOwnerChat, kOwner, QStringLiteral("2")));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "The owner chose \"Tuesday\" (option 2). Go with that.");

    ask();
    // One second past the 90 seconds named in the text, so the wait has surely ended.
    tools.rig.advance(91s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "The owner did not answer within 90 seconds. Do not choose on their behalf — either say plainly that you are "
              "waiting on them, or do the part that does not need their call.");
}

// A failed login comes back as ordinary text too: none of the rows begins with "Failed: ", so the
// tool does not throw for them.
TEST(OstrelOwnerTools, the_login_tool_turns_every_outcome_into_a_text_for_the_model) {
    struct Case {
        GlimletLoginResult result;
        QString expectedStart;
    };
    // The reason is trimmed before it is put in the sentence. When only spaces are left, the colon
    // goes as well, and the text reads "glimlet login failed." with nothing hanging after it.
    const QList<Case> cases = {
        {{GlimletLoginOutcome::ok, {}}, "glimlet is logged in and the CLI is ready."},
        {{GlimletLoginOutcome::cliMissing, {}}, "The `glimlet` CLI is neither available nor installable on this machine"},
        {{GlimletLoginOutcome::failed, QStringLiteral(" bad credential ")},
         "glimlet login failed: bad credential. **Do not go any further without a login**"},
        {{GlimletLoginOutcome::failed, QStringLiteral("  ")}, "glimlet login failed. **Do not go any further"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedStart.toStdString());
        // Copied by value into the fake, which runs only later, during call().
        const GlimletLoginResult result = c.result;
        ToolRig tools([result](LocalAgentConnectionDeps& deps) {
            deps.glimletLogin = [result](QString) -> QCoro::Task<GlimletLoginResult> { co_return result; };
        });
        const QString text = tools.call(QStringLiteral("glimlet_login"), Json::object());
        EXPECT_TRUE(text.startsWith(c.expectedStart)) << text.toStdString();
    }
}

// Checks the text given back and also which addresses the reader was asked for, since a refused
// call must not open anything.
TEST(OstrelPageTools, one_to_five_addresses_reach_the_reader_and_a_build_without_one_opens_none) {
    struct Case {
        Json arguments;
        bool withReader;
        QString expected;
        QList<QStringList> asked;
    };
    const Json six = Json::array({"https://a.test", "https://b.test", "https://c.test", "https://d.test",
                                  "https://e.test", "https://f.test"});
    // Six addresses are refused as a whole, not cut down to five. A single one may come as url or
    // urls; nulls and blanks are dropped, so three entries can leave one. A lone failure is given
    // as it is, while with two pages each part is headed by its address so the model can tell them
    // apart.
    const QList<Case> cases = {
        {Json{{"urls", six}}, true,
         "Failed: That is 6 pages at once; I read at most 5 in one go. Pick the 5 that matter most and ask again for "
         "the rest if you still need them.",
         {}},
        {Json{{"url", " https://a.test "}}, true, "page text", {{QStringLiteral("https://a.test")}}},
        {Json{{"urls", Json::array({nullptr, " ", "https://a.test"})}}, true, "page text", {{QStringLiteral("https://a.test")}}},
        {Json{{"urls", Json::array()}}, true, "Failed: Give me at least one http/https address to read.", {}},
        {Json{{"url", "https://a.test"}}, false, "Failed: That page could not be opened.", {}},
        {Json{{"urls", Json::array({"https://a.test", "https://b.test"})}}, false,
         "Failed: URL: https://a.test\nThat page could not be opened.\n\n---\n\nURL: https://b.test\nThat page could "
         "not be opened.",
         {}},
    };
    ToolRig tools;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // New for each row, since the tools rig is shared and asked would otherwise pile up. When
        // the row uses the closed reader, this one is still checked and must have stayed unasked.
        const auto reader = std::make_shared<RecordingPageReader>();
        EXPECT_EQ(tools.call(QStringLiteral("read_page"), c.arguments, ownerScope(),
                             c.withReader ? reader : makeClosedPageReader()),
                  c.expected);
        EXPECT_EQ(reader->asked, c.asked);
    }
}

// The rows share one rig and one schedule file, so their order matters: each sees what the rows
// before it left behind.
TEST(OstrelScheduleTools, entries_are_added_listed_and_removed_in_the_schedule_file) {
    ToolRig tools;
    // Taken from the scheduler's own clock, so "yesterday", "tomorrow" and the time quoted in the
    // refusals agree with what the tool works out.
    const QDateTime now = scheduleLocalNow(tools.rig.scheduler->clock());
    const QString today = now.date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString yesterday = now.date().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    const QString tomorrow = now.date().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    struct Case {
        const char* tool;
        Json arguments;
        QString expected;
    };
    // The refused additions come first, and the "(nothing scheduled)" after them proves that none
    // of them wrote an entry. "8：05", with a full-width colon and one digit for the hour, is
    // stored as 08:05. Two entries then share that time, so removing by time alone is ambiguous
    // and changes nothing; adding "str" matches only "stretch" and leaves the watering entry for
    // the last list.
    const QList<Case> cases = {
        {"schedule_add", Json{{"time", "23:59"}, {"date", yesterday}, {"repeat", "once"}, {"what", "call"}},
         "Failed: " + yesterday + " 23:59 is already in the past (it is " + stamp +
             " now). A one-off set in the past never fires. Work the time out again."},
        {"schedule_add", Json{{"time", "09:00"}, {"date", today}, {"repeat", "daily"}, {"what", "stretch"}},
         "Failed: Only `once` takes a `date` — `daily` repeats, so it has no single day. Either drop the date or set "
         "repeat to `once`."},
        {"schedule_add", Json{{"time", "09:00"}, {"repeat", "once"}, {"what", "stretch"}},
         "Failed: A `once` task needs a `date` (YYYY-MM-DD). It is " + stamp +
             " now — work the day out from that and call again."},
        {"schedule_add", Json{{"time", "24:00"}, {"repeat", "daily"}, {"what", "x"}}, "Failed: Time out of range: \"24:00\"."},
        {"schedule_add", Json{{"time", "9.30"}, {"repeat", "daily"}, {"what", "x"}},
         "Failed: A time is written as 24-hour HH:MM (e.g. 09:00 / 18:30); got \"9.30\"."},
        {"schedule_add", Json{{"time", "09:00"}, {"repeat", "once"}, {"date", "2026-02-30"}, {"what", "x"}},
         "Failed: There is no such day as \"2026-02-30\" on the calendar."},
        {"schedule_add", Json{{"time", "09:00"}, {"repeat", "hourly"}, {"what", "x"}},
         "Failed: Unknown repeat \"hourly\". It must be one of once / daily / weekdays / weekends / mon…sun."},
        {"schedule_list", Json::object(), "(nothing scheduled)"},
        {"schedule_add", Json{{"time", "8：05"}, {"repeat", "once"}, {"date", tomorrow}, {"what", "water the plants"}},
         "Set: " + tomorrow + " 08:05 once · water the plants. Fires tomorrow 08:05. **Say that exact time back to the "
                              "owner** so he can confirm you heard him right. Whatever it produces goes to his direct "
                              "chat with you."},
        {"schedule_add", Json{{"time", "08:05"}, {"repeat", "daily"}, {"what", "stretch"}}, ""},
        {"schedule_remove", Json{{"time", "08:05"}},
         "Failed: No single match — nothing was removed. These exist:\n" + tomorrow +
             " 08:05 once · water the plants\n08:05 daily · stretch"},
        {"schedule_remove", Json{{"time", "08:05"}, {"what", "str"}}, "Removed: 08:05 daily · stretch."},
        {"schedule_list", Json::object(), tomorrow + " 08:05 once · water the plants (fires tomorrow 08:05)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const QString text = tools.call(QString::fromLatin1(c.tool), c.arguments);
        // An empty expectation stands for the daily entry. Its next run falls today or tomorrow
        // depending on the clock, so only the fixed start of the text is compared.
        if (c.expected.isEmpty())
            EXPECT_TRUE(text.startsWith(QStringLiteral("Set: 08:05 daily · stretch. Next "))) << text.toStdString();
        else
            EXPECT_EQ(text, c.expected);
    }
    // Reads the file back to confirm that the remaining entry is on disk in its list form, with "-
    // " in front.
    QFile written(tools.schedulePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(QStringLiteral("- ") + tomorrow + " 08:05 once · water the plants"));
}

TEST(OstrelScheduleTools, one_offs_already_over_are_listed_apart_and_never_as_upcoming) {
    ToolRig tools;
    const QDateTime now = scheduleLocalNow(tools.rig.scheduler->clock());
    const QString lastWeek = now.date().addDays(-7).toString(QStringLiteral("yyyy-MM-dd"));
    // Written straight to the file, because schedule_add refuses a one-off in the past and could
    // not produce this state.
    runTask(tools.rig.connection->writeSchedule(QStringLiteral("# Schedule\n\n- ") + lastWeek + " 10:00 once · old call\n"));
    // The old entry must not count as upcoming, so the list still opens with "(nothing scheduled)"
    // and names the entry only under the second heading.
    EXPECT_EQ(tools.call(QStringLiteral("schedule_list"), Json::object()),
              "(nothing scheduled)\n\nAlready over — these did NOT run (Ostrel was closed then) and are NOT made up "
              "afterwards. Do not run them now; they disappear on their own:\n" +
                  lastWeek + " 10:00 once · old call");
}

TEST(OstrelToolArguments, readers_take_what_a_model_writes) {
    // One object with loosely typed values. 2.6 is rounded to 3, " 12 " is trimmed and parsed,
    // "twelve" yields no value instead of an error, and true is read as the string "true". In the
    // list, the empty string and the null are dropped, " a " is trimmed and 3 becomes "3".
    const JsonValue arguments(Json{{"n", 2.6}, {"s", " 12 "}, {"bad", "twelve"}, {"t", true}, {"list", Json::array({" a ", "", nullptr, 3})}});
    EXPECT_EQ(mcp_args::optionalInt(arguments, "n"), 3);
    EXPECT_EQ(mcp_args::optionalInt(arguments, "s"), 12);
    EXPECT_EQ(mcp_args::optionalInt(arguments, "bad"), std::nullopt);
    EXPECT_EQ(mcp_args::requiredString(arguments, "t"), "true");
    EXPECT_EQ(mcp_args::stringList(arguments, "list"), (QStringList{"a", "3"}));
    // Backslashes split a path as well as slashes do, whatever platform the test runs on, and a
    // trailing slash does not produce an empty name.
    EXPECT_EQ(mcp_args::baseName(QStringLiteral("C:\\photos\\cat.jpg")), "cat.jpg");
    EXPECT_EQ(mcp_args::baseName(QStringLiteral("/tmp/dir/")), "dir");
    // 1023 is the last size still shown in bytes, one below 1 KB.
    EXPECT_EQ(mcp_args::humanSize(1023), "1023 B");
    // An extension with no known type gives back the fallback passed by the caller.
    EXPECT_EQ(mcp_args::mimeForPath(QStringLiteral("a.tar.GZ"), QStringLiteral("x/y")), "x/y");
}

}  // namespace
}  // namespace ostrel::test
