/*
 * Tests the text formats and the approval flow through which a local session may read transcripts
 * and edit the owner's prompts. A request passes a gate and posts a card; the handler stored with
 * that card does the work when a decision arrives. Approved transcripts become private files, and
 * approved prompts are mirrored as editable files with a manifest that remembers the last known
 * body of each. Submitting compares file, manifest and service, then posts one card per change. A
 * fake bridge stands in for the service, and hooks collect the cards so tests can answer them.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets_bridge.h"
#include "app/features/local_agents/logic/machine_channel/machine_owner_requests.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

// A file that cannot be opened gives empty bytes, which a manifest decode reads as having no
// entries.
QByteArray ownerAssetText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file, including a mirror's header comment, the way a session might when it
// edits carelessly.
void writeOwnerAssetFixture(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The title follows from the id, so "a1" appears in messages as "Title a1".
OwnerPromptAsset promptAsset(OwnerPromptKind kind, const QString& id, const QString& body, bool readOnly = false) {
    return OwnerPromptAsset{kind, id, "Title " + id, body, readOnly};
}

TEST(OwnerAssetFormats, headers_cannot_be_closed_early) {
    // The title carries "-->", which would end the HTML comment and let the rest pass as document
    // text. Dropping the ">" prevents that, and \r and \n each become a blank, which explains the
    // two blanks in "Team --  chat".
    OwnerTranscriptExport exported{"Team -->\r\nchat", {}, true};
    const QString text = renderTranscriptExport(exported, "cnv_1", 1, "2026-03-01T10:00:00.000");
    EXPECT_EQ(text,
              "<!-- Ostrel transcript export \u00B7 Team --  chat (cnv_1) \u00B7 last 1 day\n"
              "     Exported 2026-03-01T10:00:00.000 with your partner's approval, for prompt-tuning work.\n"
              "     Privacy boundary: what you read here stays in this work \u2014 never quote it or carry\n"
              "     private detail into other conversations. -->\n\n"
              "(Only the most recent 2000 messages of this window are included \u2014 the conversation has more.)\n\n"
              "(No messages in this window.)\n");
    // Without the cap the note about the most recent messages disappears, and seven days use the
    // plural.
    exported.capped = false;
    exported.lines = {"[2026-03-01 10:00] Ann: hi"};
    EXPECT_TRUE(renderTranscriptExport(exported, "cnv_1", 7, "t").endsWith("last 7 days\n"
                                                                         "     Exported t with your partner's approval, "
                                                                         "for prompt-tuning work.\n"
                                                                         "     Privacy boundary: what you read here "
                                                                         "stays in this work \u2014 never quote it or "
                                                                         "carry\n     private detail into other "
                                                                         "conversations. -->\n\n[2026-03-01 10:00] "
                                                                         "Ann: hi\n"));

    // The same title rule applies to mirrors: exactly one "-->" may remain, the one that closes
    // the header, or reading the body back would start at the wrong place.
    const OwnerPromptAsset group{OwnerPromptKind::groupDescription, "cnv_9", "Ops --> now\nplease",
                                 "\n  Be brief.\n\n", true};
    const QString mirror = renderPromptMirror(group);
    EXPECT_EQ(mirror.count("-->"), 1) << mirror.toStdString();
    EXPECT_TRUE(mirror.contains("     name: Ops -- now please\n"));
    EXPECT_TRUE(mirror.contains("READ-ONLY"));
    EXPECT_EQ(parseMirrorBody(mirror), "  Be brief.") << "the line breaks after the comment go, the indent stays";
    // An empty prompt has to survive writing and reading, or an untouched mirror would look
    // edited.
    EXPECT_EQ(parseMirrorBody(renderPromptMirror(promptAsset(OwnerPromptKind::agentBehavior, "a1", ""))), "");
    // A file whose header was deleted still counts as a body, with only the trailing blanks and
    // line breaks removed.
    EXPECT_EQ(parseMirrorBody("no header \n\n"), "no header");
}

TEST(OwnerAssetFormats, only_safe_ids_become_paths) {
    EXPECT_EQ(ownerMirrorPath(OwnerPromptKind::agentBehavior, "agt_1-x"), "agents/agt_1-x.md");
    EXPECT_EQ(ownerMirrorPath(OwnerPromptKind::groupDescription, "cnv_2"), "groups/cnv_2.md");
    // The one-digit parts show the padding: 9:05:07 becomes 090507, which keeps names of equal
    // length and sortable by time.
    const QDateTime at(QDate(2026, 3, 1), QTime(9, 5, 7));
    EXPECT_EQ(transcriptFileName("cnv_2", at), "cnv_2-20260301-090507.md");
    // These ids would climb out of the folder, add a level, change the extension or name nothing.
    // The final line break is a case of its own, because a regular expression ending in $ can
    // still match in front of it.
    for (const QString id : {"", "..", "../x", "a/b", "a.b", "a b", "x\n"}) {
        EXPECT_EQ(ownerMirrorPath(OwnerPromptKind::agentBehavior, id), std::nullopt) << id.toStdString();
        EXPECT_EQ(transcriptFileName(id, at), std::nullopt) << id.toStdString();
    }
}

TEST(OwnerAssetFormats, manifest_reads_tolerantly_and_refuses_foreign_keys) {
    // Damaged or wrongly shaped manifests decode to no entries rather than an error, as does an
    // absent one.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not json"), QByteArray("[1]"), QByteArray("{\"files\":[]}")})
        EXPECT_TRUE(OwnerMirrorManifest::decode(bad).files.isEmpty()) << bad.toStdString();
    EXPECT_TRUE(OwnerMirrorManifest::decode(std::nullopt).files.isEmpty());

    // The session can edit this file, so both keys and values are checked. Nine of the eleven
    // entries fall out: an unknown kind, an empty id, a plain text, and keys that are absolute,
    // climb upwards, lie in another folder, have another extension or end in a line break.
    const QByteArray text = R"({"version": 7, "files": {
        "agents/a1.md": {"kind": "agentBehavior", "id": "a1", "read_only": "true"},
        "groups/g1.md": {"kind": "groupDescription", "id": "g1", "title": "G", "read_only": true, "baseline": "b"},
        "agents/a2.md": {"kind": "botBehavior", "id": "a2"},
        "agents/a3.md": {"kind": "agentBehavior", "id": ""},
        "agents/a4.md": "text",
        "agents/../../secret.md": {"kind": "agentBehavior", "id": "a5"},
        "../a6.md": {"kind": "agentBehavior", "id": "a6"},
        "/etc/a7.md": {"kind": "agentBehavior", "id": "a7"},
        "other/a8.md": {"kind": "agentBehavior", "id": "a8"},
        "agents/a9.txt": {"kind": "agentBehavior", "id": "a9"},
        "agents/a10.md\n": {"kind": "agentBehavior", "id": "a10"}}})";
    const OwnerMirrorManifest manifest = OwnerMirrorManifest::decode(text);
    ASSERT_EQ(manifest.files.size(), 2);
    EXPECT_EQ(manifest.files.at(0).first, "agents/a1.md");
    // read_only is the text "true" here, not a JSON boolean, and so reads as false. Missing title
    // and baseline become empty.
    EXPECT_EQ(manifest.files.at(0).second, (OwnerMirrorEntry{OwnerPromptKind::agentBehavior, "a1", "", false, ""}));
    EXPECT_EQ(manifest.files.at(1).second, (OwnerMirrorEntry{OwnerPromptKind::groupDescription, "g1", "G", true, "b"}));
    EXPECT_EQ(OwnerMirrorManifest::decode(manifest.encode()).files, manifest.files);
    // Encoding writes its own version and does not carry over the 7 that was read. Entries keep
    // their order, so the first file comes first again.
    EXPECT_TRUE(manifest.encode().startsWith(R"({"version":1,"files":{"agents/a1.md":{"kind":"agentBehavior")"));
}

// An in-memory service that notes what it was asked, so tests can also prove that a call was not
// made.
class FakeOwnerAssetsBridge final : public MachineOwnerAssetsBridge {
public:
    // Records the id before looking it up, so failed lookups appear in the list too.
    QCoro::Task<std::optional<QString>> conversationTitle(QString conversationId) override {
        titleLookups.append(conversationId);
        co_return titles.contains(conversationId) ? std::optional<QString>(titles.value(conversationId)) : std::nullopt;
    }
    // Ignores the number of days; tests see that value in the card and the file header instead.
    QCoro::Task<std::optional<OwnerTranscriptExport>> exportTranscript(QString conversationId, int) override {
        co_return exports.contains(conversationId) ? std::optional(exports.value(conversationId)) : std::nullopt;
    }
    QCoro::Task<QList<OwnerPromptAsset>> listPromptAssets() override {
        // A copy: GCC 12 moves from a member named in co_return.
        co_return QList<OwnerPromptAsset>(assets);
    }
    // Throws before it records or changes anything, so a refused write leaves no trace. An
    // accepted one also updates the listed asset, which makes the next submit see the new body.
    QCoro::Task<void> writePrompt(OwnerPromptKind, QString id, QString body) override {
        if (!refuseWrites.isEmpty()) throw AppException(refuseWrites);
        writes.append(id + "=" + body);
        for (OwnerPromptAsset& asset : assets)
            if (asset.id == id) asset.body = body;
        co_return;
    }

    QHash<QString, QString> titles;
    QHash<QString, OwnerTranscriptExport> exports;
    QList<OwnerPromptAsset> assets;
    // Any text here makes writes fail with that text as the reason; empty lets them through.
    QString refuseWrites;
    QStringList titleLookups;
    QStringList writes;
};

// Keeps the decision handler along with the visible texts, so a test can answer the card at a
// later moment.
struct PostedCard {
    QString decisionLabel;
    QString question;
    QStringList options;
    QString preface;
    MachineChannelController::OnDecision onDecision;
};

MachineChannelCopy ownerRequestsCopy() {
    MachineChannelCopy copy;
    copy.transcriptAsk = [](const QString& title, int days) -> QString { return "read " + title + " " + QString::number(days); };
    copy.promptsAsk = [] { return QStringLiteral("manage prompts?"); };
    copy.promptChange = [](const QString& title) -> QString { return "change " + title + ":"; };
    copy.promptBefore = [] { return QStringLiteral("Before:"); };
    copy.promptAfter = [] { return QStringLiteral("After:"); };
    copy.promptApplyAsk = [](const QString& title) -> QString { return "apply to " + title + "?"; };
    copy.allow = [] { return QStringLiteral("Allow"); };
    copy.assetApply = [] { return QStringLiteral("Apply change"); };
    copy.assetDeny = [] { return QStringLiteral("Deny"); };
    return copy;
}

// Joins the requests object to hooks that read the rig's own fields, so a test steers the gate,
// the delivery and the grant by setting a member between calls.
struct OwnerRequestsRig {
    OwnerRequestsRig() {
        MachineOwnerRequestHooks hooks;
        hooks.gate = [this](QString) -> QCoro::Task<std::optional<QString>> {
            // An empty gateRefusal lets the request pass. The explicit copy has the reason given
            // in listPromptAssets: moving from the member would lose the refusal for later calls.
            co_return std::optional<QString>(gateRefusal);
        };
        hooks.postDecision = [this](QString, QString decisionLabel, MachineChannelController::OnDecision onDecision,
                                    QList<AskOption> options, std::chrono::milliseconds, QString question, QString,
                                    QString, QString preface) -> QCoro::Task<std::optional<QString>> {
            // A returned text means that the card was not delivered, and none is recorded then; no
            // value means success.
            if (!postFailure.isEmpty()) co_return QString(postFailure);
            QStringList labels;
            for (const AskOption& option : options) labels.append(option.label);
            cards.append({decisionLabel, question, labels, preface, std::move(onDecision)});
            co_return std::nullopt;
        };
        hooks.promptsGranted = [this] { return granted; };
        hooks.grantPrompts = [this] { granted = true; };
        requests = std::make_unique<MachineOwnerRequests>(hooks, bridge, root(),
                                                          std::make_shared<MachineChannelCopy>(ownerRequestsCopy()),
                                                          scheduler);
    }

    QString root() const { return roots.path() + "/user-1/orchestration"; }
    // The handler stays in the list, so one card can be answered several times to try each kind of
    // decision.
    QString decide(int card, MachineDecision decision) { return runTask(cards.at(card).onDecision(decision)); }
    OwnerRequestOutcome transcript(const QString& id, int days) {
        return runTask(requests->requestTranscript(id, days, "", "s1", "api"));
    }
    OwnerRequestOutcome submit() { return runTask(requests->submitPrompts("", "s1", "api")); }

    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeOwnerAssetsBridge> bridge = std::make_shared<FakeOwnerAssetsBridge>();
    std::optional<QString> gateRefusal;
    QString postFailure;
    bool granted = false;
    QList<PostedCard> cards;
    // Declared last and so destroyed first, while the fields its hooks reach are still alive.
    std::unique_ptr<MachineOwnerRequests> requests;
};

// The first field is what approves. The denials below set it to false and may carry the partner's
// words in the third.
const MachineDecision kApproved{true, false, std::nullopt, 0};

TEST(MachineOwnerRequests, transcript_requests_go_through_a_card_and_land_in_a_private_file) {
    OwnerRequestsRig rig;
    // Title and export are separate entries because they are needed at different times: the title
    // for the card, the export only after approval.
    rig.bridge->titles.insert("cnv_1", "Team");
    rig.bridge->exports.insert("cnv_1", OwnerTranscriptExport{"Team", QStringList(2000, "[t] a: b"), true});

    // The gate comes before the title lookup: this call names an existing conversation, yet
    // titleLookups below holds only "cnv_404".
    rig.gateRefusal = "remote prompts are off";
    EXPECT_EQ(rig.transcript("cnv_1", 1), OwnerRequestOutcome::refused("remote prompts are off"));
    rig.gateRefusal.reset();

    const QString unknownStart = "unknown conversation \"";
    // The first two ids contain path characters and are turned away before the bridge is asked.
    // All three get the same answer, so the caller learns only that the id is unknown.
    for (const QString id : {"../state", "cnv_1/../../x", "cnv_404"}) {
        const OwnerRequestOutcome outcome = rig.transcript(id, 1);
        ASSERT_TRUE(outcome.error) << id.toStdString();
        EXPECT_TRUE(outcome.error->startsWith(unknownStart + id + "\" \u2014 pass a cnv_\u2026 id"));
    }
    EXPECT_EQ(rig.bridge->titleLookups, QStringList{"cnv_404"}) << "unsafe ids never reach the service";

    // Asking returns at once, and the result of the decision comes from the card's handler later.
    const OwnerRequestOutcome asked = rig.transcript("cnv_1", 1);
    EXPECT_TRUE(asked.message.startsWith("ASKED: an approval card for reading \"Team\" (last 1 days) is in"));
    ASSERT_EQ(rig.cards.size(), 1);
    EXPECT_EQ(rig.cards.at(0).decisionLabel, "request_transcript");
    EXPECT_EQ(rig.cards.at(0).question, "read Team 1");
    EXPECT_EQ(rig.cards.at(0).options, (QStringList{"Allow", "Deny"}));

    EXPECT_EQ(rig.decide(0, MachineDecision::expiry()),
              "NO_ANSWER: your transcript request for \"Team\" expired unanswered. Nothing was exported. Never treat "
              "silence as consent.");
    EXPECT_EQ(rig.decide(0, MachineDecision{false, false, QString("not now"), std::nullopt}),
              "DENIED: your partner declined the transcript export for \"Team\". They said: \"not now\". Do not retry "
              "the same request; adjust or move on.");

    // The same card has expired and been denied above without leaving a file, so exactly one file
    // must exist after this approval.
    const QString result = rig.decide(0, kApproved);
    const QString folder = rig.root() + "/transcripts";
    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(result, "TRANSCRIPT EXPORTED: 2000 messages from \"Team\" (last 1 days) (capped at the most recent 2000 "
                      "messages) are at " +
                          folder + "/" + files.at(0) +
                          " \u2014 read that file. Mind the privacy note at its top: nothing in it leaves this work.");
    // The message says "last 1 days" while the file's header uses the singular; the two texts are
    // built separately.
    const QByteArray written = ownerAssetText(folder + "/" + files.at(0));
    EXPECT_TRUE(written.contains(" (cnv_1) \u00B7 last 1 day\n"));
    EXPECT_TRUE(written.contains("(Only the most recent 2000 messages"));
    // The transcript holds private chat text, so the file is readable by its owner alone and its
    // folder is closed to others.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/" + files.at(0)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The conversation vanishes between the question and the approval. The handler reports that in
    // its text and does not throw.
    rig.bridge->exports.remove("cnv_1");
    EXPECT_EQ(rig.decide(0, kApproved),
              "OWNER_ASSETS_ERROR: \"Team\" could not be read after approval. Nothing was exported.");
}

TEST(MachineOwnerRequests, prompts_are_granted_once_and_mirroring_keeps_unsubmitted_edits) {
    OwnerRequestsRig rig;
    // The first body ends in blanks and a line break, the second id cannot become a file name, and
    // the third asset belongs to the other folder.
    rig.bridge->assets = {promptAsset(OwnerPromptKind::agentBehavior, "a1", "Be kind.  \n"),
                          promptAsset(OwnerPromptKind::agentBehavior, "../evil", "x"),
                          promptAsset(OwnerPromptKind::groupDescription, "g1", "Ops group")};
    const OwnerRequestOutcome asked = runTask(rig.requests->requestPrompts("", "s1", "api"));
    EXPECT_TRUE(asked.message.startsWith("ASKED: an approval card for managing your partner's prompts"));
    EXPECT_EQ(rig.decide(0, MachineDecision{false, false, std::nullopt, 1}),
              "DENIED: your partner declined prompt management. Do not retry the same request.");
    EXPECT_FALSE(rig.granted);

    // Approval sets the grant and writes the mirror in one step, so the session can start editing
    // straight from this answer.
    const QString granted = rig.decide(0, kApproved);
    EXPECT_TRUE(rig.granted);
    EXPECT_TRUE(granted.startsWith("GRANTED \u2014 PROMPTS MIRRORED: 1 agent behavior(s) and 1 group description(s) are "
                                   "under " +
                                   rig.root() + " (agents/ and groups/"));
    EXPECT_TRUE(granted.endsWith(" Left out 1 asset(s) whose id cannot be a file name: \"Title ../evil\"."));
    // The exact listing also rules out an evil.md in the root itself, which is where
    // agents/../evil.md would lead.
    EXPECT_EQ(QDir(rig.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"agents", "groups", "mirror-manifest.json"}));
    EXPECT_FALSE(QFileInfo::exists(rig.roots.path() + "/user-1/evil.md"));
    const OwnerMirrorManifest manifest = OwnerMirrorManifest::decode(ownerAssetText(rig.requests->manifestPath()));
    // The baseline is stored without the trailing blanks and line break of the service's body, so
    // those alone do not make a file count as edited.
    EXPECT_EQ(manifest.find("agents/a1.md")->baseline, "Be kind.");

    // The session edits one file; mirroring again leaves it alone and says so.
    const QString edited = rig.root() + "/agents/a1.md";
    writeOwnerAssetFixture(edited, "Be very kind.\n");
    // The group changes on the service while its file is untouched, so mirroring may refresh that
    // file. The agent file differs from its baseline and must be left as it is.
    rig.bridge->assets[2].body = "Ops group, renamed";
    const OwnerRequestOutcome again = runTask(rig.requests->requestPrompts("", "s1", "api"));
    EXPECT_EQ(rig.cards.size(), 1) << "a granted session gets no second card";
    EXPECT_TRUE(again.message.contains(" Skipped 1 file(s) holding your unsubmitted edits: agents/a1.md."));
    EXPECT_EQ(ownerAssetText(edited), "Be very kind.\n");
    EXPECT_EQ(parseMirrorBody(QString::fromUtf8(ownerAssetText(rig.root() + "/groups/g1.md"))), "Ops group, renamed");
}

TEST(MachineOwnerRequests, submitting_posts_at_most_eight_cards_and_skips_what_cannot_change) {
    OwnerRequestsRig rig;
    // Nine changed prompts are one more than a single submit may post, so the last one tests the
    // limit.
    for (int i = 1; i <= 9; ++i)
        rig.bridge->assets.append(promptAsset(OwnerPromptKind::agentBehavior, "a" + QString::number(i), "old"));
    // The positions matter further down: a1 to a9 take indexes 0 to 8, then g1 has 9, g2 has 10
    // and g3 has 11.
    rig.bridge->assets.append(promptAsset(OwnerPromptKind::groupDescription, "g1", "theirs", true));
    rig.bridge->assets.append(promptAsset(OwnerPromptKind::groupDescription, "g2", "same"));
    rig.bridge->assets.append(promptAsset(OwnerPromptKind::groupDescription, "g3", "gone"));

    // The grant is checked before the disk, so an ungranted session hears about the missing
    // permission and not about the missing mirror.
    EXPECT_EQ(rig.submit().error, QString("prompt management has not been granted \u2014 call request_prompts first "
                                          "and wait for your partner's decision"));
    rig.granted = true;
    EXPECT_EQ(rig.submit().error, QString("no prompt mirror on disk \u2014 call request_prompts first"));
    runTask(rig.requests->materializePrompts());
    EXPECT_TRUE(rig.submit().message.startsWith("NOTHING_TO_SUBMIT: no mirror file differs from the server value. Edit"));

    for (int i = 1; i <= 9; ++i) writeOwnerAssetFixture(rig.root() + "/agents/a" + QString::number(i) + ".md", "new");
    writeOwnerAssetFixture(rig.root() + "/groups/g1.md", "mine now");
    writeOwnerAssetFixture(rig.root() + "/groups/g3.md", "edited");
    // Removes g3 from the service only; its edited file and manifest entry stay, which leads to
    // the "no longer exists" reason.
    rig.bridge->assets.removeLast();
    // The service already holds the edit of g2.
    writeOwnerAssetFixture(rig.root() + "/groups/g2.md", "same as service");
    rig.bridge->assets[10].body = "same as service";
    // A key the session added to the manifest that points outside the mirror is never read.
    writeOwnerAssetFixture(rig.roots.path() + "/user-1/outside.md", "secret");
    // The added key resolves from the mirror root to user-1/outside.md, which really exists, so
    // reading it would succeed if the key were accepted. Its entry borrows the valid id "a1" to
    // make the key the only thing wrong.
    QByteArray manifestText = ownerAssetText(rig.requests->manifestPath());
    manifestText.replace("\"files\":{", R"("files":{"agents/../../outside.md":{"kind":"agentBehavior","id":"a1"},)");
    writeOwnerAssetFixture(rig.requests->manifestPath(), manifestText);

    const OwnerRequestOutcome outcome = rig.submit();
    ASSERT_EQ(rig.cards.size(), 8);
    // Accounts for each asset that needs attention: eight cards, then the skipped ones with a
    // reason. g2 and the foreign key appear in neither list, as there is nothing to decide about
    // them.
    EXPECT_EQ(outcome.message,
              "SUBMITTED: 8 change card(s) \u2014 \"Title a1\", \"Title a2\", \"Title a3\", \"Title a4\", \"Title a5\", "
              "\"Title a6\", \"Title a7\", \"Title a8\" \u2014 are in your partner's Ostrel. Each decision arrives later "
              "inside an OWNER_INBOX block on a future tool result; nothing is applied until they approve it. Skipped: "
              "\"Title a9\" (over the 8-card limit \u2014 submit again after these are decided); \"Title g1\" "
              "(read-only: not your partner's group); \"Title g3\" (the asset no longer exists).");
    EXPECT_EQ(rig.cards.at(0).decisionLabel, "submit_prompts");
    EXPECT_EQ(rig.cards.at(0).question, "apply to Title a1?");
    EXPECT_EQ(rig.cards.at(0).options, (QStringList{"Apply change", "Deny"}));
    // "Before" shows the service's current body and "After" the file's, so the partner approves a
    // visible difference.
    EXPECT_EQ(rig.cards.at(0).preface, "change Title a1:\n\nBefore:\nold\n\nAfter:\nnew");
    EXPECT_EQ(OwnerMirrorManifest::decode(ownerAssetText(rig.requests->manifestPath())).find("groups/g2.md")->baseline,
              "same as service")
        << "an edit the service already holds only moves the baseline";

    // The platform can still refuse after the partner agreed. Its reason is passed on, and the
    // writes list further down holds just the later, accepted attempt.
    rig.bridge->refuseWrites = "403 forbidden";
    EXPECT_EQ(rig.decide(0, kApproved),
              "REJECTED by the platform: the approved change to \"Title a1\" was not accepted \u2014 403 forbidden. "
              "Nothing was applied.");
    rig.bridge->refuseWrites.clear();
    EXPECT_EQ(rig.decide(0, kApproved), "APPLIED: your partner approved the change to \"Title a1\" and it is live now.");
    EXPECT_EQ(rig.bridge->writes, QStringList{"a1=new"});
    // Once applied, the new text becomes the baseline, so a1 no longer counts as an unsubmitted
    // edit.
    EXPECT_EQ(OwnerMirrorManifest::decode(ownerAssetText(rig.requests->manifestPath())).find("agents/a1.md")->baseline,
              "new");
    EXPECT_EQ(rig.decide(1, MachineDecision::expiry()),
              "NO_ANSWER: the change card for \"Title a2\" expired unanswered. Nothing was applied; your draft is still "
              "in the mirror file \u2014 submit again if it still matters.");

    // With a1 applied, the next submit starts with a2. Delivery failure is reported per card as a
    // skip and keeps the hook's own text.
    rig.postFailure = "SEND_FAILED: offline";
    rig.cards.clear();
    EXPECT_TRUE(rig.submit().message.contains("\"Title a2\" (card not delivered: SEND_FAILED: offline)"));
}

// The limit counts only the kept text: six characters fit whole, while eight keep the first six
// and name the two left out. The added note itself goes beyond the limit.
TEST(OwnerAssetFormats, long_bodies_are_clipped_on_cards) {
    EXPECT_EQ(clipForOwnerCard("abcdef", 6), "abcdef");
    EXPECT_EQ(clipForOwnerCard("abcdefgh", 6), "abcdef\n\u2026 (+2 chars)");
}

}  // namespace
}  // namespace ostrel
