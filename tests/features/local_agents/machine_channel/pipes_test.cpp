// Pipes: the record and its owner-only file with the tokens in the secure store, the next pipe
// letter, and the operator that answers the owner in a pipe's chat.
#include "app/core/models/ask_marker.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_store.h"
#include "app/features/local_agents/logic/machine_channel/pipe_operator.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

// Builds credentials whose ids all derive from the agent id, so "a1" gives user "a1-user" and
// conversation "a1-dm", and two pipes in one test never share an id. The default tokens "acc" and
// "ref" are short fixed words that the store test later searches for in the written file.
MachineChannelCreds pipeCreds(const QString& agentId, const QString& access = QStringLiteral("acc"),
                              const QString& refresh = QStringLiteral("ref")) {
    return {agentId, agentId + QStringLiteral("-user"), QStringLiteral("owner-1"), agentId + QStringLiteral("-dm"),
            QStringLiteral("Pipe A"), access, refresh};
}

// Leaves the bound session and the affinity directory empty, so a pipe made here starts unbound.
// The initialiser is positional: scope, credentials, label, bound session, affinity directory.
MachinePipe pipeNamed(const QString& agentId, const QString& scope, const QString& label) {
    return {scope, pipeCreds(agentId), label, QString(), QString()};
}

// The dump is compared as one exact string, so key names, their order and the absence of both
// tokens are all fixed by this test.
TEST(MachinePipe, record_rules_and_next_label) {
    const MachinePipe pipe{QStringLiteral("desk"), pipeCreds(QStringLiteral("a1")), QStringLiteral("B"),
                           QStringLiteral("s1"), QStringLiteral("/p")};
    const Json json = pipe.toJson();
    EXPECT_EQ(json.dump(),
              R"({"owner_scope":"desk","creds":{"agent_id":"a1","user_id":"a1-user","owner_id":"owner-1",)"
              R"("conversation_id":"a1-dm","nickname":"Pipe A"},"label":"B","bound_session_id":"s1","affinity_cwd":"/p"})");
    // The JSON carries no tokens, so reading it back can equal the original only after its "acc"
    // and "ref" are blanked. Joining the tokens to the record again is the store's job.
    EXPECT_EQ(MachinePipe::fromJson(json), pipe.copyWith({.creds = pipe.creds.withTokens(QString(), QString())}));
    // An empty string passed to copyWith is a real value that clears "s1"; it must not be taken
    // for "field not given", or a pipe could not be unbound this way.
    EXPECT_EQ(pipe.copyWith({.boundSessionId = QString()}).boundSessionId, QString());
    // Each text breaks one requirement: a label that is not empty, a conversation id, the
    // credentials object, and an object at the top level. Parsing must give no record rather than
    // a half-filled one.
    for (const char* bad : {R"({"creds":{"agent_id":"a","user_id":"u","conversation_id":"c"},"label":""})",
                            R"({"creds":{"agent_id":"a","user_id":"u"},"label":"A"})", R"({"label":"A"})", "[]"}) {
        EXPECT_FALSE(MachinePipe::fromJson(Json::parse(bad))) << bad;
    }
    // The smallest record that still loads. Owner id, nickname and owner scope may be absent, and
    // a missing scope reads as an empty string.
    const std::optional<MachinePipe> minimal = MachinePipe::fromJson(
        Json::parse(R"({"creds":{"agent_id":"a","user_id":"u","conversation_id":"c"},"label":"A"})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->ownerScope, QString());

    // Letters are counted per scope: "A" is taken in "other", yet "desk" still gets "A" as its
    // first letter.
    QList<MachinePipe> pipes{pipeNamed(QStringLiteral("x"), QStringLiteral("other"), QStringLiteral("A"))};
    EXPECT_EQ(nextPipeLabel(pipes, QStringLiteral("desk")), QStringLiteral("A"));
    pipes.push_back(pipeNamed(QStringLiteral("y"), QStringLiteral("desk"), QStringLiteral("A")));
    pipes.push_back(pipeNamed(QStringLiteral("z"), QStringLiteral("desk"), QStringLiteral("C")));
    // With A and C taken in "desk", the gap B is handed out, not D. A letter freed by a removed
    // pipe is therefore used again.
    EXPECT_EQ(nextPipeLabel(pipes, QStringLiteral("desk")), QStringLiteral("B"));
    // Fills A to Z in one scope. With all 26 letters in use there is no next label, and the caller
    // gets an empty optional instead of a two-letter name.
    QList<MachinePipe> full;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        full.push_back(pipeNamed(QString(QLatin1Char(letter)), QStringLiteral("desk"), QString(QLatin1Char(letter))));
    EXPECT_EQ(nextPipeLabel(full, QStringLiteral("desk")), std::nullopt);
    EXPECT_EQ(PipeCreateOutcome::labelsExhausted().error, QStringLiteral("pipe labels exhausted (A-Z)"));
    EXPECT_EQ(PipeCreateOutcome::scopeNotActivated().result, PipeCreateResult::failed);
}

// Gives a store test its own temporary root with a file-backed secure store. The constructor body
// runs after the member initialisers below, so the preferences and scheduler exist by the time the
// secure store is built and opened.
struct PipeStoreRig {
    PipeStoreRig() {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + QStringLiteral("/secrets.json");
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(secrets->open());
    }
    QString folder() const { return roots.path() + QStringLiteral("/user-1"); }
    // Returns void because a fatal gtest assertion returns from the function it stands in, without
    // a value. It ends this helper only, not the calling test. The file object closes at the end
    // of the scope, so the bytes are on disk before a store reads them.
    void writeFile(const QByteArray& text) const {
        QDir().mkpath(folder());
        QFile file(store().path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A file that cannot be opened reads as empty bytes, the same as an empty file.
    QByteArray readFile() const {
        QFile file(store().path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Each call makes a new store over the same folder and secrets, so nothing held inside one
    // store object reaches the next; what they share is the file and the secure store.
    MachinePipeStore store() const { return MachinePipeStore(folder(), secrets); }

    // Declaration order matters here: the preferences initialiser uses both the root path and the
    // scheduler, so those two must come first. Members are destroyed in reverse order, so the
    // temporary root outlives everything that writes in it.
    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
    std::shared_ptr<SecureStore> secrets;
};

TEST(MachinePipeStore, keeps_tokens_in_the_secure_store_and_the_file_owner_only) {
    PipeStoreRig rig;
    MachinePipeStore store = rig.store();
    // The folder has not been created yet; loading then gives an empty map, not an error.
    EXPECT_TRUE(runTask(store.loadAll()).isEmpty());
    runTask(store.saveOne(pipeNamed(QStringLiteral("a1"), QStringLiteral("desk"), QStringLiteral("A"))));
    runTask(store.saveOne(pipeNamed(QStringLiteral("a2"), QStringLiteral("desk"), QStringLiteral("B"))));

    const QByteArray text = rig.readFile();
    // "acc" is the token value from pipeCreds, so finding it in the file would mean that the token
    // was written beside the record.
    EXPECT_FALSE(text.contains("acc"));
    EXPECT_FALSE(text.contains("access_token"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store.path()).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others. The folder also needs the execute bit to be entered, hence 0700
    // below.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(rig.folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(runTask(rig.secrets->read(LocalAgentStore::accessTokenKey(QStringLiteral("a1")))), QStringLiteral("acc"));

    // A second store proves that the data comes from disk and the secure store, not from the first
    // object's memory. QMap sorts its keys, so the order a1, a2 does not depend on the order of
    // saving.
    const QMap<QString, MachinePipe> loaded = runTask(MachinePipeStore(rig.folder(), rig.secrets).loadAll());
    ASSERT_EQ(loaded.keys(), (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
    // pipeNamed fills in both tokens, so this equality also shows that loading put them back into
    // the credentials.
    EXPECT_EQ(loaded.value(QStringLiteral("a2")), pipeNamed(QStringLiteral("a2"), QStringLiteral("desk"), QStringLiteral("B")));

    // Removing an id that was never saved must leave the other pipes alone, so callers need not
    // check first.
    runTask(store.remove(QStringLiteral("nobody")));
    runTask(store.remove(QStringLiteral("a1")));
    EXPECT_EQ(runTask(store.loadAll()).keys(), QStringList{QStringLiteral("a2")});
}

TEST(MachinePipeStore, tokens_left_in_an_older_file_move_to_the_secure_store) {
    PipeStoreRig rig;
    // Entry "a1" holds its tokens inline, while "bad" lacks a user id and a conversation id. The
    // broken entry is dropped on its own and does not stop "a1" from loading.
    rig.writeFile(R"({"version":1,"pipes":{
        "a1":{"owner_scope":"desk","label":"A","creds":{"agent_id":"a1","user_id":"u1","conversation_id":"c1",
              "access_token":"old-acc","refresh_token":"old-ref"}},
        "bad":{"label":"B","creds":{"agent_id":"b"}}}})");
    const QMap<QString, MachinePipe> loaded = runTask(rig.store().loadAll());
    ASSERT_EQ(loaded.keys(), QStringList{QStringLiteral("a1")});
    EXPECT_EQ(loaded.value(QStringLiteral("a1")).creds.refreshToken, QStringLiteral("old-ref"));
    EXPECT_EQ(runTask(rig.secrets->read(LocalAgentStore::refreshTokenKey(QStringLiteral("a1")))), QStringLiteral("old-ref"));
    // Loading alone is enough to rewrite the file; no save is called here. Both old tokens begin
    // with "old-", so one search covers the two, and the check above shows that the refresh token
    // was kept in the secure store.
    EXPECT_FALSE(rig.readFile().contains("old-"));
}

TEST(MachinePipeStore, an_unparsable_file_is_set_aside_before_anything_is_written) {
    PipeStoreRig rig;
    // The text stops inside the "pipes" object, so it is not valid JSON and there are no entries
    // to rescue.
    rig.writeFile("{\"version\":1,\"pipes\":{");
    MachinePipeStore store = rig.store();
    EXPECT_TRUE(runTask(store.loadAll()).isEmpty());
    EXPECT_EQ(rig.readFile(), QByteArray("{\"version\":1,\"pipes\":{")) << "reading never writes over it";
    // The first save is the point where the unreadable file would be lost. Its bytes must end up
    // under a separate name before the new content takes the usual path.
    runTask(store.saveOne(pipeNamed(QStringLiteral("a1"), QStringLiteral("desk"), QStringLiteral("A"))));
    // The suffix after the last dash varies, so the file is found by pattern. Exactly one copy is
    // expected, with its bytes unchanged.
    const QStringList asides = QDir(rig.folder()).entryList({QStringLiteral("machine_channel_pipes.json.undecodable-*")});
    ASSERT_EQ(asides.size(), 1);
    QFile aside(rig.folder() + QLatin1Char('/') + asides.first());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{\"version\":1,\"pipes\":{"));
    EXPECT_EQ(runTask(store.loadAll()).size(), 1);
}

/// A pipe operator over fake hooks: what it sends, binds, wakes and spawns.
struct OperatorRig {
    // The scheduler comes first because the inbox and the presence take its clock. The operator is
    // declared last so that it is destroyed first, while the members its hooks reach through
    // `this` still exist.
    FakeScheduler scheduler;
    MachineInbox inbox{scheduler.clock()};
    SessionPresence presence{scheduler.clock(), [](const QString&) { return true; }};
    MachinePipe pipe = pipeNamed(QStringLiteral("p1"), QStringLiteral("desk"), QStringLiteral("A"));
    QStringList sent;
    QStringList binds;
    QStringList wakes;
    QStringList spawns;
    QList<MachineProjectEntry> projects;
    // The hooks read these switches when they are called, not when the rig is built, so a test may
    // change them after construction. By default bind, wake and spawn succeed and remote sessions
    // are off.
    bool remoteOn = false;
    bool bindSucceeds = true;
    bool wakeKnows = true;
    bool spawnSucceeds = true;
    std::unique_ptr<PipeOperator> op;

    OperatorRig() {
        // The locale must be set before the copy is built at the end of this constructor, because
        // the tests compare against literal English text.
        setActiveLocale(QLocale(QStringLiteral("en")));
        PipeOperatorHooks hooks;
        // Takes the text by value: a coroutine copies its parameters into its frame, while a
        // reference could dangle once it suspends. The returned id follows the length of the list
        // after the push, so the first message is "msg-1".
        hooks.sendText = [this](QString text) -> QCoro::Task<QString> {
            sent.push_back(text);
            co_return QStringLiteral("msg-") + QString::number(sent.size());
        };
        hooks.pipeOf = [this] { return pipe; };
        // The attempt is recorded even when it fails. Success also updates the pipe that pipeOf
        // returns, so the operator's next look sees the new binding; after a failure the pipe
        // stays unbound.
        hooks.bindFromRemote = [this](QString sessionId) -> QCoro::Task<bool> {
            binds.push_back(sessionId);
            if (bindSucceeds) pipe.boundSessionId = sessionId;
            co_return bindSucceeds;
        };
        hooks.wakePipeSession = [this](QString sessionId) -> QCoro::Task<bool> {
            wakes.push_back(sessionId);
            co_return wakeKnows;
        };
        hooks.mainAgentName = [] { return QStringLiteral("Desk"); };
        hooks.sessionTitleOf = [](const PresentSession&) { return QString(); };
        hooks.pipeProjects = [this] { return projects; };
        hooks.remoteSessionOn = [this] { return remoteOn; };
        // Directory and prompt are joined into one string, such as "/src/shop/ <- fix the cart",
        // so a single comparison checks both.
        hooks.spawnInProject = [this](QString cwd, QString prompt) -> QCoro::Task<bool> {
            spawns.push_back(cwd + QStringLiteral(" <- ") + prompt);
            co_return spawnSucceeds;
        };
        op = std::make_unique<PipeOperator>(std::move(hooks), inbox, presence, pipeOperatorCopyFromArb(), scheduler);
    }

    // Registers under the scope "desk", the same as the rig's pipe, and returns the id the
    // presence assigned. Tests keep that id to compare with the recorded binds.
    QString addSession(const QString& cwd, qint64 pid) {
        return presence.registerSession(cwd, QStringLiteral("claudecode"), QStringLiteral("h"), pid, QStringLiteral("desk"));
    }
    // Runs the handler to its end, so the replies are in `sent` on return. Delayed work, such as
    // the stalled-delivery notice, still waits for the test to advance the scheduler.
    void say(const QString& text) { runTask(op->onOwnerText(text)); }
    QString lastSent() const { return sent.isEmpty() ? QString() : sent.last(); }
    /// The owner tapping option `number` of the open card.
    QString tap(int number) const {
        // Needs an open card, since the card id is dereferenced unchecked. For option 1 the text
        // is "1", a blank line, then a marker with that card's id and the outcome "choice:1".
        return QString::number(number) + QStringLiteral("\n\n") +
               buildAskReplyMarker(*op->openCardId(), QStringLiteral("choice:%1").arg(number));
    }
};

const PipeOperatorCopy& englishPipeCopy() {
    // Built on the first call and kept, so the locale active at that moment stays in the texts.
    // The tests construct an OperatorRig, which sets English, before they call this.
    static const PipeOperatorCopy copy = pipeOperatorCopyFromArb();
    return copy;
}

TEST(PipeOperator, idle_pipe_without_sessions_guides_or_offers_projects) {
    OperatorRig idle;
    idle.say(QStringLiteral("hello"));
    EXPECT_EQ(idle.sent, QStringList{englishPipeCopy().idleGuide(QStringLiteral("Desk"))});
    idle.say(QStringLiteral("   "));
    EXPECT_EQ(idle.sent.size(), 1) << "an empty text is not answered";

    OperatorRig projects;
    projects.remoteOn = true;
    // Five projects against a card that shows four: proj4 is the last one listed and proj5 is cut.
    // Each option is named by the last folder of its path, so "/src/proj1" reads "proj1".
    for (int i = 1; i <= 5; ++i)
        projects.projects.push_back({QStringLiteral("/src/proj%1").arg(i), QDateTime::currentDateTime()});
    projects.say(QStringLiteral("hello"));
    ASSERT_EQ(projects.sent.size(), 1);
    EXPECT_EQ(projects.op->openCardKind(), PipeOperator::CardKind::project);
    EXPECT_TRUE(projects.lastSent().startsWith(QStringLiteral("In which project?\n\n1. proj1\n")));
    EXPECT_TRUE(projects.lastSent().contains(QStringLiteral("4. proj4\n")));
    EXPECT_FALSE(projects.lastSent().contains(QStringLiteral("proj5")));
    EXPECT_TRUE(parseAskMarker(projects.lastSent()));

    // A remote-session switch that is off never offers projects.
    OperatorRig off;
    off.projects = projects.projects;
    off.say(QStringLiteral("hello"));
    EXPECT_EQ(off.sent, QStringList{englishPipeCopy().idleGuide(QStringLiteral("Desk"))});
}

TEST(PipeOperator, connect_card_answers) {
    // A choice may come as its number, its label, or either with closing punctuation, including
    // the full-width stop in "2。". "maybe later" matches no option, though it resembles "Not now".
    const struct {
        const char* reply;
        const char* then;
    } cases[] = {
        {"1", "bind first"},
        {"2。", "bind second"},
        {"app-two", "bind second"},
        {"3", "project card"},
        {"Start new", "project card"},
        {"4", "idle guide"},
        {"Not now!", "idle guide"},
        {"maybe later", "new card"},
    };
    for (const auto& c : cases) {
        OperatorRig rig;
        // With remote sessions on and a project to offer, the card gains "Start new" after the two
        // sessions. That makes it option 3 and moves "Not now" to 4.
        rig.remoteOn = true;
        rig.projects = {{QStringLiteral("/src/site"), QDateTime::currentDateTime()}};
        const QString first = rig.addSession(QStringLiteral("/src/app-one"), 11);
        const QString second = rig.addSession(QStringLiteral("/src/app-two"), 12);
        rig.say(QStringLiteral("hi"));
        ASSERT_EQ(rig.op->openCardKind(), PipeOperator::CardKind::connect) << c.reply;
        const QString card = rig.lastSent();
        EXPECT_TRUE(card.startsWith(QStringLiteral("Which session should this line carry?\n\n1. app-one\n2. app-two\n"
                                                   "3. Start new\n4. Not now\n\nTap an option, or quote this card to "
                                                   "reply.")))
            << card.toStdString();
        // Copied before the answer is sent, because answering closes this card or replaces it with
        // another.
        const QString cardId = *rig.op->openCardId();
        // Drops the card itself, so that index 0 below is the first message caused by the reply.
        rig.sent.clear();

        rig.say(QString::fromUtf8(c.reply));
        const std::string then = c.then;
        if (then == "new card") {
            // Not a choice: an unbound pipe answers with a fresh card, retiring the old one.
            ASSERT_EQ(rig.sent.size(), 2) << c.reply;
            // The old card is settled as cancelled first and the new card follows, so the chat
            // never holds two cards open for an answer.
            EXPECT_EQ(parseAskReplyMarker(rig.sent[0])->outcome, QStringLiteral("cancelled"));
            EXPECT_NE(rig.op->openCardId(), cardId);
            continue;
        }
        ASSERT_FALSE(rig.sent.isEmpty()) << c.reply;
        // Every recognised choice first sends a settlement that carries the card's own id; its
        // effect comes after that.
        const std::optional<AskReplyMarker> settled = parseAskReplyMarker(rig.sent.first());
        ASSERT_TRUE(settled) << c.reply;
        EXPECT_EQ(settled->id, cardId);
        if (then == "bind first" || then == "bind second") {
            EXPECT_EQ(rig.binds, QStringList{then == "bind first" ? first : second}) << c.reply;
            // A successful bind sends nothing beyond the settlement and leaves no card open.
            EXPECT_EQ(rig.sent.size(), 1) << c.reply;
            EXPECT_FALSE(rig.op->openCardId());
        } else if (then == "project card") {
            EXPECT_EQ(settled->outcome, QStringLiteral("choice:3"));
            EXPECT_EQ(rig.op->openCardKind(), PipeOperator::CardKind::project) << c.reply;
            EXPECT_TRUE(rig.lastSent().startsWith(QStringLiteral("In which project?"))) << c.reply;
        } else {
            EXPECT_EQ(settled->outcome, QStringLiteral("choice:4"));
            EXPECT_EQ(rig.lastSent(), englishPipeCopy().idleGuide(QStringLiteral("Desk"))) << c.reply;
            EXPECT_TRUE(rig.binds.isEmpty());
        }
    }
}

TEST(PipeOperator, offers_the_affinity_directory_first_and_at_most_four_sessions) {
    OperatorRig rig;
    // Session "e" is registered last of five, yet its directory matches the pipe's affinity and
    // moves it to the front. The rest keep their order and the list stops at four: e, a, b, c.
    // Session "d" is left out and "Not now" becomes option 5.
    rig.pipe.affinityCwd = QStringLiteral("/src/e");
    for (int i = 0; i < 5; ++i) rig.addSession(QStringLiteral("/src/") + QChar(u'a' + i), 20 + i);
    rig.say(QStringLiteral("hi"));
    EXPECT_TRUE(rig.lastSent().startsWith(QStringLiteral(
        "Which session should this line carry?\n\n1. e\n2. a\n3. b\n4. c\n5. Not now\n\n")))
        << rig.lastSent().toStdString();

    // A tapped answer carries the card's marker; a marker of another card changes nothing.
    const QString stale = QStringLiteral("1\n\n") + buildAskReplyMarker(QStringLiteral("OTHER"), QStringLiteral("choice:1"));
    // The text begins with "1", but the marker names another card, and the id decides. Otherwise a
    // tap on an old card would bind whatever stands first on the current one.
    rig.say(stale);
    EXPECT_TRUE(rig.binds.isEmpty());
    rig.say(rig.tap(1));
    ASSERT_EQ(rig.binds.size(), 1);
    EXPECT_EQ(rig.presence.byId(rig.binds.first())->cwd, QStringLiteral("/src/e"));
}

TEST(PipeOperator, a_failed_bind_says_the_session_is_gone) {
    OperatorRig rig;
    // The session is still listed, so the card offers it, but the bind hook refuses. The owner
    // must hear of that, or the line would look connected.
    rig.bindSucceeds = false;
    rig.addSession(QStringLiteral("/src/app"), 30);
    rig.say(QStringLiteral("hi"));
    rig.say(QStringLiteral("1"));
    EXPECT_EQ(rig.lastSent(), englishPipeCopy().sessionGone(QStringLiteral("Desk")));
}

TEST(PipeOperator, a_picked_project_starts_on_the_next_text) {
    for (const bool succeeds : {true, false}) {
        OperatorRig rig;
        rig.remoteOn = true;
        rig.spawnSucceeds = succeeds;
        // There are no sessions here, so the first text opens the project card at once. The second
        // path ends in a slash to check that its label is still "shop" while the path itself is
        // kept as given.
        rig.projects = {{QStringLiteral("/src/site"), QDateTime::currentDateTime()},
                        {QStringLiteral("/src/shop/"), QDateTime::currentDateTime()}};
        rig.say(QStringLiteral("hi"));
        rig.say(QStringLiteral("shop"));
        EXPECT_EQ(rig.op->pickedProject(), QStringLiteral("/src/shop/"));
        EXPECT_EQ(rig.lastSent(), englishPipeCopy().projectPicked(QStringLiteral("shop")));
        // A blank text must not use up the picked project; the spawn waits for a text that can
        // serve as the prompt.
        rig.say(QStringLiteral("  "));
        EXPECT_TRUE(rig.spawns.isEmpty());
        rig.say(QStringLiteral("fix the cart"));
        EXPECT_EQ(rig.spawns, QStringList{QStringLiteral("/src/shop/ <- fix the cart")});
        EXPECT_EQ(rig.lastSent(), succeeds ? englishPipeCopy().spawnStarted(QStringLiteral("shop"))
                                           : englishPipeCopy().spawnFailed(QStringLiteral("shop")));
        // The pick is cleared whether or not the spawn worked, so a later text is not taken as
        // another prompt for the same project.
        EXPECT_FALSE(rig.op->pickedProject());
    }
}

TEST(PipeOperator, a_gone_session_gives_the_notice_and_a_fresh_card) {
    OperatorRig rig;
    // "old-id" is bound but not registered in the presence, and the wake hook reports that it does
    // not know it. The other session is there so that the fresh card has something to offer.
    rig.pipe.boundSessionId = QStringLiteral("old-id");
    rig.wakeKnows = false;
    rig.addSession(QStringLiteral("/src/app"), 40);
    rig.say(QStringLiteral("are you there?"));
    EXPECT_EQ(rig.wakes, QStringList{QStringLiteral("old-id")});
    // The owner's text went into the inbox even though the wake failed.
    EXPECT_EQ(rig.inbox.items().size(), 1);
    ASSERT_EQ(rig.sent.size(), 2);
    EXPECT_EQ(rig.sent[0], englishPipeCopy().sessionGone(QStringLiteral("Desk")));
    EXPECT_TRUE(rig.sent[1].startsWith(QStringLiteral("Which session should this line carry?\n\n1. app\n")));
    rig.scheduler.advance(std::chrono::minutes(5));
    EXPECT_EQ(rig.sent.size(), 2) << "no delivery notice for a session that is gone";
}

TEST(PipeOperator, a_stalled_delivery_is_told_once_per_watched_session) {
    OperatorRig rig;
    const QString session = rig.addSession(QStringLiteral("/src/app"), 50);
    rig.pipe.boundSessionId = session;
    const QString stalled = englishPipeCopy().deliveryStalled();

    // The first message starts the watch at 0 s and the second arrives at 60 s. At 121 s the first
    // one's probe has fired, while the second is only 61 s old, so the single notice belongs to
    // the first.
    rig.say(QStringLiteral("first"));
    rig.scheduler.advance(std::chrono::seconds(60));
    rig.say(QStringLiteral("second"));
    rig.scheduler.advance(std::chrono::seconds(61));
    EXPECT_EQ(rig.sent.count(stalled), 1) << "the probe armed by the first message fires once";
    rig.say(QStringLiteral("third"));
    // The notice has been given and the inbox is still untouched, so ten more minutes bring no
    // second one. Waking is separate: each of the three messages woke the session.
    rig.scheduler.advance(std::chrono::minutes(10));
    EXPECT_EQ(rig.sent.count(stalled), 1);
    EXPECT_EQ(rig.wakes.size(), 3);

    // The session takes its inbox: the next message watches afresh, and a pick-up in time is quiet.
    EXPECT_EQ(rig.inbox.takeFor(session).size(), 3);
    rig.say(QStringLiteral("fourth"));
    // The inbox is emptied 100 s after the fourth message, before its probe is due. When the clock
    // reaches 130 s the probe finds the message gone and stays silent.
    rig.scheduler.advance(std::chrono::seconds(100));
    rig.inbox.takeFor(session);
    rig.scheduler.advance(std::chrono::seconds(30));
    EXPECT_EQ(rig.sent.count(stalled), 1);

    // The earlier pick-up cleared the way for a new watch, so 121 s without another pick-up gives
    // the second notice.
    rig.say(QStringLiteral("fifth"));
    rig.scheduler.advance(std::chrono::seconds(121));
    EXPECT_EQ(rig.sent.count(stalled), 2);

    rig.say(QStringLiteral("sixth"));
    // Once the operator is disposed, moving the clock past the waiting time must add no further
    // notice.
    rig.op->dispose();
    rig.scheduler.advance(std::chrono::minutes(5));
    EXPECT_EQ(rig.sent.count(stalled), 2);
}

}  // namespace
}  // namespace ostrel
