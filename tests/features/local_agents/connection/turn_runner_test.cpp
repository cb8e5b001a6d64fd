// Whole turns through the connection's turn runner with a scripted host, on fake time: what the
// chat is told after a failure, a silence or an advisory, the tool surface lent to a turn, the
// owner's approval card, and what every turn undoes at its end.
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/channel/system_prompt.h"
#include "app/features/local_agents/logic/channel/turn_outcome_texts.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// A tool server that records what the turns do with it.
class RecordingToolServer final : public TurnToolServer {
public:
    QStringList toolNamesFor(const LocalAgentHost&) const override { return names; }
    QCoro::Task<bool> start() override {
        // Counts attempts, whether or not they succeed, so a test can see that two turns share one
        // start.
        ++starts;
        co_return startSucceeds;
    }
    // The counter goes up before it is used, so the first token is "tok-1". Listing tokens and
    // turn tokens come from the same counter, and their numbers therefore show the order in which
    // they were minted.
    QString mintToken() override { return QStringLiteral("tok-%1").arg(++minted); }
    // Keeps two records: `granted` is a history that never shrinks, while `handlers` holds only
    // the grants in force.
    void grant(const QString& token, TurnToolHandler handler) override {
        granted.push_back(token);
        handlers.insert(token, std::move(handler));
    }
    // A listing token gets no handler, so it can show that tools were listed but can't run one.
    void grantListing(const QString& token) override { listing.push_back(token); }
    // Drops the handler but leaves the history alone, so a test can compare `granted` with
    // `revoked` after the turn.
    void revoke(const QString& token) override {
        revoked.push_back(token);
        handlers.remove(token);
    }
    // Gives the answer the test chose, and notes which token was asked about, since the choice of
    // token is itself under test.
    bool toolSurfaceMounted(const QString& token) const override {
        mountQueries.push_back(token);
        return mounted;
    }
    QUrl endpoint() const override { return QUrl(QStringLiteral("http://127.0.0.1:4999/mcp")); }
    void close() override { closed = true; }

    QStringList names = {QStringLiteral("send_image"), QStringLiteral("read_page")};
    bool startSucceeds = true;
    bool mounted = true;
    int starts = 0;
    int minted = 0;
    bool closed = false;
    QStringList granted;
    QStringList listing;
    QStringList revoked;
    QHash<QString, TurnToolHandler> handlers;
    // Mutable because toolSurfaceMounted() is const and still has to note its queries.
    mutable QStringList mountQueries;
};

// A plain aggregate, so tests can name just the options they set. Designated initialisers must
// follow this order: tools, declared, actions.
struct TurnRigOptions {
    bool tools = false;
    // The command that the host's service was declared with; empty means that none was declared.
    std::optional<QString> declared;
    TurnToolActions actions;
};

/// A connection whose tool server (when `tools`) the test holds, and whose host may have
/// declared a service.
struct TurnRig {
    // The options are captured by value because the callbacks installed here run later, from
    // inside the connection. The lambda also holds `this` to set `server`, so a rig must not be
    // moved.
    explicit TurnRig(TurnRigOptions options = {})
        : rig({}, [this, options](LocalAgentConnectionSetup& setup, LocalAgentConnectionDeps& deps) {
              if (options.tools) {
                  // Ownership goes to the connection, and the rig keeps a bare pointer for the
                  // test to steer and inspect. Without `tools` this factory is not installed and
                  // `server` stays null, which is why the tests check it first.
                  deps.toolServer = [this]() -> std::unique_ptr<TurnToolServer> {
                      auto made = std::make_unique<RecordingToolServer>();
                      server = made.get();
                      return made;
                  };
              }
              deps.runTool = options.actions;
              const std::optional<QString> declared = options.declared;
              setup.declaredCommand = [declared](QString) -> QCoro::Task<std::optional<QString>> { co_return declared; };
          }) {
        rig.connect();
    }

    // Owner and group messages draw on one counter, so no two messages of a rig share an id.
    void ownerSays(const QString& text) {
        rig.push(chatMessage(QStringLiteral("m%1").arg(++ids), kOwnerChat, kOwner, text));
    }
    // Comes from someone other than the owner and names the agent among the mentioned users, so
    // that the group message starts a turn.
    void groupMentions(const QString& text) {
        rig.push(chatMessage(QStringLiteral("m%1").arg(++ids), QStringLiteral("g1"), QStringLiteral("user-2"), text,
                             true, {kAgentUser}));
    }
    const AppLocalizations& texts() const { return rig.texts(); }

    /// Owned by the connection; set while `rig` is made, so declared before it.
    RecordingToolServer* server = nullptr;
    ConnectionRig rig;
    int ids = 0;
};

// Builds a turn that carries a failure and, where given, its detail, but no reply text and no
// session.
HostTurn hostFailure(HostTurnFailure failure, std::optional<QString> detail = std::nullopt) {
    return HostTurn{.failure = failure, .detail = std::move(detail)};
}

TEST(TurnRunner, a_failed_turn_tells_the_chat_what_went_wrong) {
    const AppLocalizations& en = lookupAppLocalizations(QLocale(QLocale::English));
    // Decides how a sign-in failure is worded: a model service is told to check its key, a program
    // with known commands has them spelled out, and a plain program gets general advice.
    enum class Kind { program, programWithCommands, modelService };
    struct Case {
        const char* name;
        HostTurn turn;
        QStringList expected;
        Kind kind = Kind::program;
    };
    // Two rules run through the table. A time-out offers to pick up the work only when the turn
    // has a session id. A detail is trimmed before use, so " \n " counts as no detail and leaves
    // no dangling colon, while "  disk full\n" ends the sentence as "disk full".
    const QList<Case> cases = {
        {"a time-out that can be picked up",
         HostTurn{.sessionId = QStringLiteral("s-1"), .failure = HostTurnFailure::timeout},
         {QStringLiteral("That did not finish in time. Say it again and I will pick up where I left off; if the limit "
                         "keeps running out, /timeout can raise it.")}},
        {"a time-out without a session", HostTurn{.sessionId = QString(), .failure = HostTurnFailure::timeout},
         {QStringLiteral("That did not finish in time. Say it again, or check the computer to see where it is stuck.")}},
        {"a program signed out", hostFailure(HostTurnFailure::notLoggedIn),
         {QStringLiteral("Scripted Host on the computer needs signing in again — run `scripted` in a terminal and finish "
                         "`scripted login`.")},
         Kind::programWithCommands},
        {"a program signed out that says no command", hostFailure(HostTurnFailure::notLoggedIn),
         {QStringLiteral("Scripted Host on the computer needs signing in again. Sign in to it in a terminal, then try again.")}},
        {"a model service that refused the key", hostFailure(HostTurnFailure::notLoggedIn, QStringLiteral("HTTP 401")),
         {QStringLiteral("Scripted Host refused its API key. Check the key in the capability's settings on the Local "
                         "Agents page, then try again.")},
         Kind::modelService},
        {"out of quota", hostFailure(HostTurnFailure::quotaExhausted),
         {QStringLiteral("You've hit today's usage limit. It resets tomorrow — or you can raise it in settings.")}},
        {"a blank detail", hostFailure(HostTurnFailure::other, QStringLiteral(" \n ")),
         {QStringLiteral("Something went wrong running this on the computer.")}},
        {"a detail, trimmed", hostFailure(HostTurnFailure::other, QStringLiteral("  disk full\n")),
         {QStringLiteral("Something went wrong running this on the computer: disk full")}},
        {"the host's advisory follows the failure",
         HostTurn{.failure = HostTurnFailure::other,
                  .advisory = HostAdvisory{HostAdvisoryKind::browserOriginNotAuthorised, QStringLiteral("a.example")}},
         {QStringLiteral("Something went wrong running this on the computer."),
          en.localAgentAdvisoryBrowserOrigin(QStringLiteral("a.example"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so nothing said in an earlier one can enter the list of
        // sent texts.
        TurnRig turn;
        turn.rig.host->apiModel = c.kind == Kind::modelService;
        if (c.kind == Kind::programWithCommands) {
            turn.rig.host->terminal = QStringLiteral("scripted");
            turn.rig.host->login = QStringLiteral("scripted login");
        }
        turn.rig.host->script = {c.turn};
        turn.ownerSays(QStringLiteral("do the thing"));
        // Comparing whole lists also catches a message too many, and fixes the order in which an
        // advisory follows its failure.
        EXPECT_EQ(turn.rig.sentTexts(), c.expected);
    }
}

TEST(TurnRunner, every_turn_tells_whether_its_host_found_the_program) {
    // What the chat header shows of the agent's program follows the turn, not the next checkup.
    QList<QPair<QString, bool>> seen;
    ConnectionRig rig({}, [&seen](LocalAgentConnectionSetup& setup, LocalAgentConnectionDeps&) {
        setup.programFound = [&seen](const QString& hostId, bool found) { seen.push_back({hostId, found}); };
    });
    rig.connect();
    // Built from the same localised text, with the host's display name, that marks a missing
    // program. It is this detail, not the failure kind, that sets the first turn apart: the second
    // fails with the same kind and still counts as found.
    const QString missing = rig.texts().localAgentFailureProgramNotFound(rig.host->displayName());
    rig.host->script = {hostFailure(HostTurnFailure::other, missing),
                        hostFailure(HostTurnFailure::other, QStringLiteral("disk full")),
                        HostTurn{.text = QStringLiteral("done")}};
    for (int i = 1; i <= 3; ++i)
        rig.push(chatMessage(QStringLiteral("m%1").arg(i), kOwnerChat, kOwner, QStringLiteral("go")));
    // Each turn reports once. "disk full" gives true because the program must have been there to
    // fail in that way.
    EXPECT_EQ(seen, (QList<QPair<QString, bool>>{{"scripted", false}, {"scripted", true}, {"scripted", true}}));
    // Reporting the program as missing does not replace the message: the chat still gets the
    // failure with its detail.
    EXPECT_EQ(rig.sentTexts().value(0), rig.texts().localAgentFailureOtherDetail(missing));
}

TEST(TurnRunner, a_declared_service_gets_its_repair_report_once_per_detail_and_only_in_the_owner_chat) {
    // The command line holds a key, so a report that quotes it must not reach a group.
    const QString command = QStringLiteral("svc --run ./serve.sh --api-key=sk-123");
    TurnRig turn({.declared = command});
    const QString group = QStringLiteral("g1");
    const HostTurn exit3 = hostFailure(HostTurnFailure::other, QStringLiteral("exit 3"));
    // Four turns fail with the same detail and the fifth with a new one, so the script covers both
    // a repeat and a change.
    turn.rig.host->script = {exit3, exit3, exit3, exit3, hostFailure(HostTurnFailure::other, QStringLiteral("exit 4"))};
    const QString failure3 = QStringLiteral("Something went wrong running this on the computer: exit 3");
    const QString failure4 = QStringLiteral("Something went wrong running this on the computer: exit 4");
    // Built with the production renderer and this process's own PATH, so the expected text holds
    // on whatever machine runs the test.
    const QString report3 = failure3 + QStringLiteral("\n\n") + turn.texts().localAgentDeclaredRepairLead() +
                            QStringLiteral("\n\n") +
                            renderDeclaredServiceRepairPrompt(command, QStringLiteral("exit 3"), qEnvironmentVariable("PATH"),
                                                              600, turn.rig.workspace.path());

    turn.ownerSays(QStringLiteral("one"));
    turn.ownerSays(QStringLiteral("two"));
    turn.groupMentions(QStringLiteral("three"));
    turn.groupMentions(QStringLiteral("four"));
    turn.ownerSays(QStringLiteral("five"));

    // Five turns give six messages. Turn one brings the failure and report together, and turn two,
    // with the same detail, the failure alone. Turn three fails in the group: the group gets the
    // bare failure and the owner's chat a report, although the owner has seen "exit 3" before, so
    // repeats are counted for each chat where a turn failed. Turn four is a repeat there. Turn
    // five has the new detail "exit 4" and earns a new report.
    const QList<QPair<QString, QString>> expected = {
        {kOwnerChat, report3},
        {kOwnerChat, failure3},
        {group, failure3},
        {kOwnerChat, report3},
        {group, failure3},
        {kOwnerChat, failure4 + QStringLiteral("\n\n") + turn.texts().localAgentDeclaredRepairLead() +
                         QStringLiteral("\n\n") +
                         renderDeclaredServiceRepairPrompt(command, QStringLiteral("exit 4"),
                                                           qEnvironmentVariable("PATH"), 600, turn.rig.workspace.path())},
    };
    EXPECT_EQ(turn.rig.sentMessages(), expected);
    // Looks for the key itself as well, so this promise holds even if someone edits the expected
    // texts above.
    for (const auto& [chat, text] : turn.rig.sentMessages())
        if (chat == group) EXPECT_FALSE(text.contains(QStringLiteral("sk-123")));
}

// The notice needs four things together: a declared service, a lent tool surface, tools that were
// never listed, and an empty reply. Each later case takes one of them away and expects silence.
TEST(TurnRunner, an_empty_answer_of_a_declared_service_says_so_only_when_its_tools_never_loaded) {
    struct Case {
        const char* name;
        bool declared;
        bool tools;
        bool mounted;
        // A no-reply marker is a choice to stay silent, unlike an empty text, so it brings no
        // notice even when the tools never loaded.
        QString reply;
        bool silentNotice;
    };
    const QList<Case> cases = {
        {"declared, tools never listed", true, true, false, QString(), true},
        {"declared, tools listed", true, true, true, QString(), false},
        {"declared, no tool surface at all", true, false, false, QString(), false},
        {"not declared", false, true, false, QString(), false},
        {"declared, a no-reply marker", true, true, false, QStringLiteral("NO_REPLY"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnRig turn({.tools = c.tools,
                      .declared = c.declared ? std::optional<QString>(QStringLiteral("svc --run x")) : std::nullopt});
        // Set after the connection is built but before the message, since the turn asks about the
        // mount only once it runs.
        if (turn.server) turn.server->mounted = c.mounted;
        turn.rig.host->script = {HostTurn{.text = c.reply}};
        turn.ownerSays(QStringLiteral("ping"));
        const QStringList expected =
            c.silentNotice ? QStringList{turn.texts().localAgentDeclaredTurnSilent()} : QStringList();
        EXPECT_EQ(turn.rig.sentTexts(), expected);
    }
}

// An advisory goes out as a message of its own after the reply, never ahead of it or joined to it.
// With tools lent but never listed, the runner adds an advisory itself, though the host raised
// none.
TEST(TurnRunner, advisories_follow_a_sent_reply) {
    const AppLocalizations& en = lookupAppLocalizations(QLocale(QLocale::English));
    // Used in a case with a reply and in one whose reply is suppressed, so the difference in
    // outcome comes from the reply alone.
    const HostAdvisory siteBlocked{HostAdvisoryKind::browserOriginNotAuthorised, QStringLiteral("a.example")};
    struct Case {
        const char* name;
        bool tools;
        bool mounted;
        HostTurn turn;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"the host's own advisory", true, true, HostTurn{.text = QStringLiteral("ok"), .advisory = siteBlocked},
         {QStringLiteral("ok"), en.localAgentAdvisoryBrowserOrigin(QStringLiteral("a.example"))}},
        {"tools never listed", true, false, HostTurn{.text = QStringLiteral("ok")},
         {QStringLiteral("ok"), en.localAgentAdvisoryToolSurfaceNeverConnected(QStringLiteral("Scripted Host"))}},
        {"tools listed", true, true, HostTurn{.text = QStringLiteral("ok")}, {QStringLiteral("ok")}},
        {"no tool surface", false, false, HostTurn{.text = QStringLiteral("ok")}, {QStringLiteral("ok")}},
        {"a suppressed reply carries none", true, false,
         HostTurn{.text = QStringLiteral("<ostrel:no-reply/>"), .advisory = siteBlocked}, {}},
    };
    // The last case has two reasons for an advisory, the host's own and the tools that were never
    // listed, and still sends nothing: with no reply there is nothing for them to follow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnRig turn({.tools = c.tools});
        if (turn.server) turn.server->mounted = c.mounted;
        turn.rig.host->script = {c.turn};
        turn.ownerSays(QStringLiteral("ping"));
        EXPECT_EQ(turn.rig.sentTexts(), c.expected);
    }
}

TEST(TurnRunner, a_stale_browser_denial_runs_the_turn_again_without_asking) {
    TurnRig turn;
    // The first answer carries a stale denial, which makes the runner try again; the second
    // carries an ordinary advisory, which does not.
    turn.rig.host->script = {
        HostTurn{.text = QStringLiteral("first"),
                 .advisory = HostAdvisory{HostAdvisoryKind::browserOriginStaleDenial, QStringLiteral("a.example")}},
        HostTurn{.text = QStringLiteral("second"),
                 .advisory = HostAdvisory{HostAdvisoryKind::browserOriginNotAuthorised, QStringLiteral("b.example")}},
    };
    turn.ownerSays(QStringLiteral("open the page"));
    ASSERT_EQ(turn.rig.host->calls.size(), 2);
    // The second run is given no approval callback, so the host has no way to put the same
    // question to the owner twice.
    EXPECT_TRUE(bool(turn.rig.host->calls[0]->request.onApproval));
    EXPECT_FALSE(bool(turn.rig.host->calls[1]->request.onApproval));
    // The repeat uses the same prompt, with nothing added about the first attempt.
    EXPECT_EQ(turn.rig.host->calls[1]->request.prompt, turn.rig.host->calls[0]->request.prompt);
    // The first reply and its advisory are both dropped. The chat sees only the outcome of the
    // second run, as if there had been one turn.
    EXPECT_EQ(turn.rig.sentTexts(), (QStringList{QStringLiteral("second"), turn.texts().localAgentAdvisoryBrowserOrigin(
                                                                               QStringLiteral("b.example"))}));
}

// Three different causes lead to the same result: no surface in the request, and a note at the end
// of the prompt. The note keeps the model from counting on tools that it was not given.
TEST(TurnRunner, a_turn_without_tools_runs_text_only_and_says_so_in_its_prompt) {
    struct Case {
        const char* name;
        bool tools;
        QStringList names;
        bool startSucceeds;
        bool surface;
    };
    const QList<Case> cases = {
        {"no tool server", false, {}, true, false},
        {"an empty catalogue", true, {}, true, false},
        {"a server that does not start", true, {QStringLiteral("send_image")}, false, false},
        {"tools lent", true, {QStringLiteral("send_image")}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnRig turn({.tools = c.tools});
        if (turn.server) {
            // The catalogue can still be changed here, because the runner asks for the names when
            // a turn needs them.
            turn.server->names = c.names;
            turn.server->startSucceeds = c.startSucceeds;
        }
        turn.ownerSays(QStringLiteral("one"));
        turn.ownerSays(QStringLiteral("two"));
        ASSERT_EQ(turn.rig.host->calls.size(), 2);
        // The second turn is the one examined, since only it can show whether state left by the
        // first, such as the start or the token, is handled properly.
        const HostRunRequest& request = turn.rig.host->calls[1]->request;
        EXPECT_EQ(request.prompt.endsWith(QStringLiteral("\n\n") + toolsUnavailablePrompt()), !c.surface);
        EXPECT_EQ(request.toolSurface.has_value(), c.surface);
        if (!c.surface) continue;
        EXPECT_EQ(request.toolSurface->url, QUrl(QStringLiteral("http://127.0.0.1:4999/mcp")));
        // One token is minted for each turn, so the second turn holds "tok-2". Reusing the first
        // would hand the host a grant already withdrawn.
        EXPECT_EQ(request.toolSurface->token, QStringLiteral("tok-2"));
        EXPECT_EQ(request.toolSurface->allowedTools, c.names);
        EXPECT_EQ(request.toolSurface->permissionTool, QStringLiteral("owner_permission"));
        EXPECT_EQ(turn.server->starts, 1) << "one start per connection";
        // Equal lists also mean equal order: the first grant was withdrawn first, and none is left
        // open.
        EXPECT_EQ(turn.server->revoked, turn.server->granted) << "each turn's grant ends with it";
    }
}

// Such a host keeps its tool connection open across turns, so a token that ends with its turn
// could not tell whether the tools were listed. One lasting listing token does that, and each turn
// still gets a grant of its own for running tools.
TEST(TurnRunner, a_host_with_a_standing_connection_gets_one_listing_token_that_tells_whether_tools_loaded) {
    TurnRig turn({.tools = true});
    turn.rig.host->listingToken = true;
    turn.ownerSays(QStringLiteral("one"));
    turn.ownerSays(QStringLiteral("two"));
    ASSERT_EQ(turn.rig.host->calls.size(), 2);
    // The listing token is minted first, before the first turn's own, and the second turn reuses
    // it.
    EXPECT_EQ(turn.server->listing, QStringList{QStringLiteral("tok-1")});
    for (const auto& call : turn.rig.host->calls)
        EXPECT_EQ(call->request.toolSurface->listingToken, QStringLiteral("tok-1"));
    // Numbering goes on from the listing token, so the two turns hold "tok-2" and "tok-3".
    EXPECT_EQ(turn.server->granted, (QStringList{QStringLiteral("tok-2"), QStringLiteral("tok-3")}));
    // Both turns ask about the listing token, not their own: on a standing connection the tools
    // are listed under that one.
    EXPECT_EQ(turn.server->mountQueries, (QStringList{QStringLiteral("tok-1"), QStringLiteral("tok-1")}));
}

TEST(TurnRunner, a_turn_whose_host_throws_still_ends_everything_it_started) {
    TurnRig turn({.tools = true});
    // The activity is reported before the throw, so at the moment of the crash there is a running
    // command, a tool grant and a typing heartbeat to undo.
    turn.rig.host->onRun = [](ScriptedHost::Call& call) {
        call.request.onActivity(HostActivity{.id = QStringLiteral("c1"), .command = QStringLiteral("ls -la")});
        throw AppException(QStringLiteral("host crashed"));
    };
    turn.ownerSays(QStringLiteral("list the files"));

    ASSERT_EQ(turn.rig.host->calls.size(), 1);
    EXPECT_FALSE(turn.rig.connection->isRunning(kOwnerChat));
    EXPECT_EQ(turn.server->revoked, QStringList{QStringLiteral("tok-1")});
    const QList<AgentCommandRun>& runs = turn.rig.activity->state();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_NE(runs[0].state, AgentCommandState::running) << "the activity turn was ended";
    // Fatal, because last() must not be called on an empty list.
    ASSERT_FALSE(turn.rig.typingFrames().isEmpty());
    EXPECT_EQ(turn.rig.typingFrames().last(), qMakePair(kOwnerChat, false));
    // Counted after the closing frame. A heartbeat left running would add five frames in the 20 s
    // that follow, one for each 4 s.
    const qsizetype frames = turn.rig.typingFrames().size();
    turn.rig.advance(20s);
    EXPECT_EQ(turn.rig.typingFrames().size(), frames) << "no heartbeat after the turn";
    // An exception thrown by the host, unlike a failure it returns, sends nothing to the chat.
    EXPECT_TRUE(turn.rig.sentTexts().isEmpty());
}

TEST(TurnRunner, typing_beats_while_the_host_works_and_pauses_while_a_card_waits_for_the_owner) {
    TurnRig turn;
    // The host's turn stays open until the test resolves its answer, which leaves time to look at
    // the card and the heartbeat.
    turn.rig.host->hold = true;
    std::optional<bool> approved;
    // The question is asked in a detached coroutine, because onRun has to return while the card is
    // still waiting. The callback is passed in as a parameter, so it lives in the coroutine's
    // frame for as long as the wait lasts.
    turn.rig.host->onRun = [&approved](ScriptedHost::Call& call) {
        HostApprovalCallback ask = call.request.onApproval;
        fireAndForget(
            [](HostApprovalCallback ask, std::optional<bool>* approved) -> QCoro::Task<void> {
                auto asking = ask(HostApprovalRequest{QStringLiteral("Bash"), QStringLiteral("Run a listing"),
                                                      JsonValue(Json{{"command", "ls -la"}})});
                *approved = co_await std::move(asking);
            }(std::move(ask), &approved),
            QStringLiteral("test.approval"));
    };
    turn.ownerSays(QStringLiteral("please list   the files in the project folder"));
    ASSERT_EQ(turn.rig.sentTexts().size(), 1);
    // The card quotes the owner's message with its spaces collapsed and cut after 24 characters:
    // "please list the files in", then an ellipsis. The command's details must be there too, so
    // the owner can see what they are agreeing to.
    const QString card = turn.rig.sentTexts().first();
    EXPECT_TRUE(card.contains(QStringLiteral("From this conversation · you said \"please list the files in…\"")))
        << card.toStdString();
    EXPECT_TRUE(card.contains(QStringLiteral("ls -la"))) << card.toStdString();
    // True when the turn starts and false when the card goes out: the agent is now waiting for the
    // owner, not working.
    const QList<QPair<QString, bool>> paused = {{kOwnerChat, true}, {kOwnerChat, false}};
    EXPECT_EQ(turn.rig.typingFrames(), paused);
    turn.rig.advance(10s);
    EXPECT_EQ(turn.rig.typingFrames(), paused) << "no heartbeat while the card waits";

    // Goes to the waiting card, which completes the callback with true and lets typing resume at
    // once, without waiting for the next beat.
    turn.ownerSays(QStringLiteral("allow"));
    EXPECT_EQ(approved, true);
    EXPECT_EQ(turn.rig.typingFrames().last(), qMakePair(kOwnerChat, true));
    const qsizetype resumed = turn.rig.typingFrames().size();
    turn.rig.advance(8s);
    EXPECT_EQ(turn.rig.typingFrames().size(), resumed + 2) << "a beat every 4 s";

    // Only now does the held turn finish, sending its reply and then the last false of the typing
    // display.
    turn.rig.host->calls[0]->answer.resolve(HostTurn{.text = QStringLiteral("Here they are.")});
    turn.rig.settle();
    EXPECT_EQ(turn.rig.sentTexts().last(), QStringLiteral("Here they are."));
    EXPECT_EQ(turn.rig.typingFrames().last(), qMakePair(kOwnerChat, false));
}

TEST(TurnRunner, a_program_question_that_names_its_command_shows_that_command_waiting_for_the_owner) {
    TurnRig turn;
    turn.rig.host->hold = true;
    // One slot for each question, empty until it is answered. The coroutine keeps a pointer to its
    // slot, so nothing may be appended while a question is open, as that could move the elements;
    // this turn asks just once.
    QList<std::optional<bool>> answers;
    turn.rig.host->onRun = [&answers](ScriptedHost::Call& call) {
        // The command is reported as started before the question about it is asked. The shared id
        // "cmd-1" joins the two, so the question marks this run as waiting instead of adding
        // another.
        call.request.onActivity(HostActivity{.id = QStringLiteral("cmd-1"), .phase = HostActivityPhase::started,
                                             .command = QStringLiteral("make build")});
        answers.push_back(std::nullopt);
        fireAndForget(
            [](HostApprovalCallback ask, std::optional<bool>* answer) -> QCoro::Task<void> {
                auto asking = ask(HostApprovalRequest{.operation = QStringLiteral("shell_command"),
                                                      .summary = QStringLiteral("wants to run: make build"),
                                                      .details = JsonValue(Json{{"command", "make build"}}),
                                                      .activityId = QStringLiteral("cmd-1")});
                *answer = co_await std::move(asking);
            }(call.request.onApproval, &answers.last()),
            QStringLiteral("test.approval"));
    };
    turn.ownerSays(QStringLiteral("build it"));
    ASSERT_EQ(turn.rig.activity->state().size(), 1);
    EXPECT_TRUE(turn.rig.activity->state()[0].awaitingApproval) << "not Running while the owner is asked";

    // The clock moves 5 s while the card is open, which gives the 5000 ms between the start and
    // the approval checked below.
    turn.rig.advance(5s);
    turn.ownerSays(QStringLiteral("allow"));
    ASSERT_EQ(answers, (QList<std::optional<bool>>{true}));
    // A copy, so the values checked here can't change when the turn moves on.
    const AgentCommandRun run = turn.rig.activity->state()[0];
    EXPECT_FALSE(run.awaitingApproval);
    ASSERT_TRUE(run.approvedAt);
    EXPECT_EQ(run.startedAt.msecsTo(*run.approvedAt), 5000);
    // Ends the held turn before the rig goes away, so no coroutine is left waiting on it.
    turn.rig.host->calls[0]->answer.resolve(HostTurn{.text = QStringLiteral("Built.")});
    turn.rig.settle();
}

TEST(TurnRunner, a_turn_waits_for_the_behaviour_text_being_fetched) {
    ConnectionRig rig;
    // An unresolved gate stands for a fetch under way, and it is put in place before the
    // connection opens.
    rig.behaviorGate = SharedCompletion<QString>();
    rig.connect();
    rig.push(chatMessage(QStringLiteral("m1"), kOwnerChat, kOwner, QStringLiteral("hello")));
    // The message is held, not dropped: once the text arrives, the same message starts its turn
    // with no second push.
    EXPECT_TRUE(rig.host->calls.isEmpty());
    rig.behaviorGate->resolve(QStringLiteral("Always answer in French."));
    rig.settle();
    ASSERT_EQ(rig.host->calls.size(), 1);
    EXPECT_TRUE(rig.host->calls[0]->request.systemPrompt.value_or(QString()).contains(
        QStringLiteral("Always answer in French.")));
}

TEST(TurnRunner, tool_calls_run_under_the_turn_scope_and_page_reads_are_reported_as_activity) {
    // Stands in for the real tools. A mention marks the turn's scope as answered, and a "fail"
    // argument raises the error that a tool would show the model.
    TurnToolActions actions = [](TurnEnvironment&, TurnToolCall call) -> QCoro::Task<QString> {
        if (call.toolName == QLatin1String("send_mention")) call.scope->markMentionSent();
        if (call.arguments.get().contains("fail")) throw McpToolError(QStringLiteral("I couldn't read that page"));
        co_return QStringLiteral("done");
    };
    TurnRig turn({.tools = true, .actions = actions});
    QStringList results;
    turn.rig.host->onRun = [&turn, &results](ScriptedHost::Call& call) {
        // Looked up by the token in this turn's request, as a real host would do. It has to happen
        // during the run, because the handler is removed when the grant is withdrawn.
        const TurnToolHandler handler = turn.server->handlers.value(call.request.toolSurface->token);
        const auto callTool = [&](const QString& name, Json arguments) {
            // The error is caught here, so a failing tool becomes a result and the turn goes on to
            // the next call.
            try {
                results.push_back(runTaskOnFakeTime(handler(name, JsonValue(std::move(arguments))), *turn.rig.scheduler));
            } catch (const McpToolError& error) {
                results.push_back(QStringLiteral("Failed: ") + error.message());
            }
        };
        callTool(QStringLiteral("read_page"), Json{{"urls", Json::array({" https://a.example ", nullptr, "https://b.example"})}});
        callTool(QStringLiteral("read_page"), Json{{"url", "https://c.example"}, {"fail", true}});
        callTool(QStringLiteral("send_mention"), Json{{"user_id", "user-2"}});
    };
    turn.ownerSays(QStringLiteral("read these"));

    EXPECT_EQ(results, (QStringList{QStringLiteral("done"), QStringLiteral("Failed: I couldn't read that page"),
                                    QStringLiteral("done")}));
    const QList<AgentCommandRun>& runs = turn.rig.activity->state();
    // Three calls give two runs, since the mention is not a page read and is not shown as
    // activity. The two reads are told apart by a number at the end of their ids.
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0].id.endsWith(QStringLiteral("/read_page/1"))) << runs[0].id.toStdString();
    EXPECT_EQ(runs[0].command, QStringLiteral("read_page https://a.example https://b.example"));
    EXPECT_EQ(runs[0].isError, false);
    EXPECT_TRUE(runs[1].id.endsWith(QStringLiteral("/read_page/2")));
    // The failed read still ends as a run, marked as an error, so the log does not show it as
    // running for ever.
    EXPECT_EQ(runs[1].isError, true);
    EXPECT_TRUE(turn.rig.sentTexts().isEmpty()) << "the mention was the answer";
}

TEST(TurnRunner, a_command_waiting_for_the_owner_shows_as_waiting_then_counts_from_the_approval_or_is_denied) {
    // The actions must exist before the rig, but the log exists only after it. The lambda
    // therefore holds this pointer by reference and reads it when a tool is called, by which time
    // it has been set.
    const AgentActivityLog* log = nullptr;
    QList<bool> waitingWhileAsked;
    TurnToolActions actions = [&log, &waitingWhileAsked](TurnEnvironment&, TurnToolCall call) -> QCoro::Task<QString> {
        // The run's id ends with a slash and the tool_use_id, and that is how a permission
        // question finds the command it is about.
        const QString id = jsonString(call.arguments.get(), "tool_use_id");
        // Runs in the middle of the question, the only moment when the waiting state can be seen:
        // once the answer returns, it is cleared.
        for (const AgentCommandRun& run : log->state())
            if (run.id.endsWith(QLatin1Char('/') + id)) waitingWhileAsked.push_back(run.awaitingApproval);
        // The decision travels as JSON text inside the tool's result, so the runner has to read
        // "behavior" to tell an approval from a denial.
        co_return id == QLatin1String("toolu_allowed") ? QStringLiteral(R"({"behavior":"allow","updatedInput":{}})")
                                                       : QStringLiteral(R"({"behavior":"deny","message":"No"})");
    };
    TurnRig turn({.tools = true, .actions = actions});
    log = turn.rig.activity.get();
    turn.rig.host->onRun = [&turn](ScriptedHost::Call& call) {
        const TurnToolHandler handler = turn.server->handlers.value(call.request.toolSurface->token);
        // Each command starts, waits 6 s and is then decided, so the allowed one has its approval
        // 6000 ms after its start.
        for (const QString id : {QStringLiteral("toolu_allowed"), QStringLiteral("toolu_denied")}) {
            call.request.onActivity(HostActivity{.id = id, .phase = HostActivityPhase::started, .command = id});
            turn.rig.scheduler->advance(std::chrono::seconds(6));
            runTaskOnFakeTime(handler(QStringLiteral("owner_permission"),
                                      JsonValue(Json{{"tool_name", "Bash"}, {"input", Json::object()}, {"tool_use_id", id}})),
                              *turn.rig.scheduler);
        }
        // After the refusal the host reports the command as completed with an error. That must
        // finish the run without wiping out the denied mark, or a refusal would look like a
        // command that ran and failed.
        call.request.onActivity(HostActivity{.id = QStringLiteral("toolu_denied"), .phase = HostActivityPhase::completed, .isError = true});
    };
    turn.ownerSays(QStringLiteral("clean up"));

    // Two entries show that each question found exactly one matching run, and that both were
    // waiting at that time.
    EXPECT_EQ(waitingWhileAsked, (QList<bool>{true, true}));
    const QList<AgentCommandRun>& runs = turn.rig.activity->state();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_FALSE(runs[0].awaitingApproval);
    ASSERT_TRUE(runs[0].approvedAt.has_value());
    EXPECT_EQ(runs[0].startedAt.msecsTo(*runs[0].approvedAt), 6000) << "counted from the approval, not the ask";
    EXPECT_FALSE(runs[0].denied);
    EXPECT_TRUE(runs[1].denied);
    EXPECT_EQ(runs[1].state, AgentCommandState::finished);
}

}  // namespace
}  // namespace ostrel::test
