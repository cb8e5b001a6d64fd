/*
 * Lets a terminal session ask for the owner's transcripts and prompts, with the owner's decision
 * between request and effect. A request passes the gate hook, posts a card and returns at once;
 * the decision callback later does the work and returns the text for the session. Prompts already
 * granted are mirrored without a card. The mirror is a folder of files plus a manifest of
 * baselines: materializeIn writes both, submitPrompts posts cards for files that differ from their
 * baseline, and an approved change goes through the bridge first and into the mirror second.
 */
#include "app/features/local_agents/logic/machine_channel/machine_owner_requests.h"

#include "app/core/services/local_agent/store_file.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets_bridge.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/time/scheduler.h"

#include <QFileInfo>
#include <QHash>

namespace ostrel {

namespace {

QString quotedForSession(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

/// " They said: "<words>"." when the owner wrote words instead of picking an option.
QString ownerWordsSuffix(const MachineDecision& decision) {
    // Blank words count as none. The trimming serves this check alone: the quote carries the words
    // as they were written.
    if (!decision.freeText || decision.freeText->trimmed().isEmpty()) return {};
    return QStringLiteral(" They said: ") + quotedForSession(*decision.freeText) + QLatin1Char('.');
}

// A failed write becomes an exception, so a caller cannot go on to report success for a file that
// was not written.
void writeOwnerAssetFile(const QString& path, const QString& text) {
    QString error;
    if (!writeFileAtomically(path, text.toUtf8(), &error)) throw AppException(error);
}

std::optional<QByteArray> readOwnerAssetBytes(const QString& path) {
    // A missing path, or one that is a directory, gives none. Callers rely on this to tell
    // "nothing mirrored yet" from a file with content.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return readStoreFile(path);
}

std::optional<QString> readOwnerAssetFile(const QString& path) {
    const std::optional<QByteArray> bytes = readOwnerAssetBytes(path);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

}  // namespace

// What the coroutines and decision callbacks need, held through a shared_ptr. A card can be
// answered long after it was posted, and the callback's own reference keeps this state alive even
// if the MachineOwnerRequests object is gone by then.
struct MachineOwnerRequests::Shared {
    MachineOwnerRequestHooks hooks;
    std::shared_ptr<MachineOwnerAssetsBridge> bridge;
    QString root;
    std::shared_ptr<const MachineChannelCopy> copy;
    std::shared_ptr<Scheduler> scheduler;

    QString manifestPath() const { return root + QLatin1Char('/') + OwnerMirrorManifest::fileName; }
    QString filePath(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    // The approving choice comes first and the refusal second. Only the approving label differs
    // from card to card.
    QList<AskOption> options(const QString& yes) const { return {AskOption{yes, false}, AskOption{copy->assetDeny(), false}}; }
};

MachineOwnerRequests::MachineOwnerRequests(MachineOwnerRequestHooks hooks,
                                           std::shared_ptr<MachineOwnerAssetsBridge> bridge, QString mirrorRoot,
                                           std::shared_ptr<const MachineChannelCopy> copy,
                                           std::shared_ptr<Scheduler> scheduler)
    : m_shared(std::make_shared<Shared>(
          Shared{std::move(hooks), std::move(bridge), mirrorRoot, std::move(copy), std::move(scheduler)})),
      m_root(std::move(mirrorRoot)) {}

QString MachineOwnerRequests::manifestPath() const { return m_shared->manifestPath(); }

QCoro::Task<OwnerRequestOutcome> MachineOwnerRequests::requestTranscript(QString conversationId, int days,
                                                                         QString label, QString sessionId,
                                                                         QString source) {
    // The local copy keeps the state alive across every suspension below. After the first co_await
    // the code must go through it and not through members, since the object may have been
    // destroyed meanwhile.
    const std::shared_ptr<Shared> shared = m_shared;
    auto gating = shared->hooks.gate(label);
    if (std::optional<QString> refusal = co_await std::move(gating)) co_return OwnerRequestOutcome::refused(*refusal);
    // Prepared once because two checks answer with it: an id that cannot be a file name and an id
    // for which the bridge finds no title.
    const QString unknown = QStringLiteral("unknown conversation ") + quotedForSession(conversationId) +
                            QStringLiteral(" \u2014 pass a cnv_\u2026 id this account can see (list them via the token "
                                           "tool and GET /v1/conversations); titles are not addresses");
    // The id names the export file: one that is no plain file name is no conversation either.
    if (!isSafeAssetSegment(conversationId)) co_return OwnerRequestOutcome::failed(unknown);
    try {
        auto looking = shared->bridge->conversationTitle(conversationId);
        const std::optional<QString> title = co_await std::move(looking);
        if (!title) co_return OwnerRequestOutcome::failed(unknown);
        const QString question = shared->copy->transcriptAsk(*title, days);
        // The lambda is not a coroutine itself. It passes its captures by value to a function that
        // is one, so the running task owns its copies and does not depend on the lambda staying
        // alive. Turning the lambda into a coroutine would lose that.
        MachineChannelController::OnDecision onDecision = [shared, conversationId, days,
                                                           title = *title](MachineDecision decision) {
            return onTranscriptDecision(shared, decision, conversationId, days, title);
        };
        auto posting = shared->hooks.postDecision(label, QStringLiteral("request_transcript"), std::move(onDecision),
                                                  shared->options(shared->copy->allow()), cardLifetime, question,
                                                  sessionId, source, QString());
        // The awaited result tells only whether the card went out: a text is the reason it did
        // not. The owner's decision comes later through onDecision, so the answer below can say no
        // more than that the question was asked.
        if (std::optional<QString> failure = co_await std::move(posting))
            co_return OwnerRequestOutcome::refused(*failure);
        co_return OwnerRequestOutcome::answered(
            QStringLiteral("ASKED: an approval card for reading ") + quotedForSession(*title) + QStringLiteral(" (last ") +
            QString::number(days) +
            QStringLiteral(" days) is in your partner's Ostrel. The transcript is NOT in this result \u2014 if they allow "
                           "it, the exported file path arrives later inside an OWNER_INBOX block on a future tool "
                           "result. Do not block or poll."));
    } catch (...) {
        // Anything thrown by the title lookup or by posting the card ends here as a refusal text,
        // so the session gets an answer it can read.
        co_return OwnerRequestOutcome::refused(QStringLiteral("CHANNEL_ERROR: could not resolve ") +
                                               quotedForSession(conversationId) + QStringLiteral(": ") +
                                               describeException(std::current_exception()));
    }
}

QCoro::Task<QString> MachineOwnerRequests::onTranscriptDecision(std::shared_ptr<Shared> shared,
                                                                MachineDecision decision, QString conversationId,
                                                                int days, QString title) {
    // Expiry is tested before approval, so an expired card exports nothing whatever its approved
    // flag holds. The bridge is asked for the messages only after both tests.
    if (decision.expired)
        co_return QStringLiteral("NO_ANSWER: your transcript request for ") + quotedForSession(title) +
            QStringLiteral(" expired unanswered. Nothing was exported. Never treat silence as consent.");
    if (!decision.approved)
        co_return QStringLiteral("DENIED: your partner declined the transcript export for ") + quotedForSession(title) +
            QLatin1Char('.') + ownerWordsSuffix(decision) + QStringLiteral(" Do not retry the same request; adjust or move on.");
    auto exporting = shared->bridge->exportTranscript(conversationId, days);
    const std::optional<OwnerTranscriptExport> exported = co_await std::move(exporting);
    if (!exported)
        co_return QStringLiteral("OWNER_ASSETS_ERROR: ") + quotedForSession(title) +
            QStringLiteral(" could not be read after approval. Nothing was exported.");
    // One reading of the clock serves both the file name and the time handed to the renderer, so
    // the two agree.
    const QDateTime now = shared->scheduler->clock().now().toLocalTime();
    const std::optional<QString> fileName = transcriptFileName(conversationId, now);
    // This exception, like one from the write below, is not caught here. It reaches whoever awaits
    // the decision's task.
    if (!fileName) throw AppException(QStringLiteral("no file name for ") + quotedForSession(conversationId));
    const QString path = shared->root + QStringLiteral("/transcripts/") + *fileName;
    writeOwnerAssetFile(path, renderTranscriptExport(*exported, conversationId, days, now.toString(Qt::ISODateWithMs)));
    co_return QStringLiteral("TRANSCRIPT EXPORTED: ") + QString::number(exported->lines.size()) +
        QStringLiteral(" messages from ") + quotedForSession(title) + QStringLiteral(" (last ") + QString::number(days) +
        QStringLiteral(" days)") +
        (exported->capped ? QStringLiteral(" (capped at the most recent 2000 messages)") : QString()) +
        QStringLiteral(" are at ") + path +
        QStringLiteral(" \u2014 read that file. Mind the privacy note at its top: nothing in it leaves this work.");
}

QCoro::Task<OwnerRequestOutcome> MachineOwnerRequests::requestPrompts(QString label, QString sessionId,
                                                                      QString source) {
    const std::shared_ptr<Shared> shared = m_shared;
    auto gating = shared->hooks.gate(label);
    if (std::optional<QString> refusal = co_await std::move(gating)) co_return OwnerRequestOutcome::refused(*refusal);
    // With an earlier grant no card is posted: the mirror is refreshed at once and its summary is
    // the direct answer to this call.
    if (shared->hooks.promptsGranted()) {
        try {
            auto mirroring = materializeIn(shared);
            co_return OwnerRequestOutcome::answered(co_await std::move(mirroring));
        } catch (...) {
            co_return OwnerRequestOutcome::refused(QStringLiteral("CHANNEL_ERROR: mirroring prompts failed: ") +
                                                   describeException(std::current_exception()));
        }
    }
    MachineChannelController::OnDecision onDecision = [shared](MachineDecision decision) {
        return onPromptsDecision(shared, decision);
    };
    auto posting = shared->hooks.postDecision(label, QStringLiteral("request_prompts"), std::move(onDecision),
                                              shared->options(shared->copy->allow()), cardLifetime,
                                              shared->copy->promptsAsk(), sessionId, source, QString());
    // As with transcripts, a text here means the card could not be posted, and the session is told
    // so in place of "ASKED".
    if (std::optional<QString> failure = co_await std::move(posting)) co_return OwnerRequestOutcome::refused(*failure);
    co_return OwnerRequestOutcome::answered(QStringLiteral(
        "ASKED: an approval card for managing your partner's prompts is in their Ostrel. If they allow it, the mirror "
        "directory path arrives later inside an OWNER_INBOX block on a future tool result. Do not block or poll."));
}

QCoro::Task<QString> MachineOwnerRequests::onPromptsDecision(std::shared_ptr<Shared> shared, MachineDecision decision) {
    if (decision.expired)
        co_return QStringLiteral("NO_ANSWER: your prompt-management request expired unanswered. Nothing was mirrored.");
    if (!decision.approved)
        co_return QStringLiteral("DENIED: your partner declined prompt management.") + ownerWordsSuffix(decision) +
            QStringLiteral(" Do not retry the same request.");
    // The grant is recorded before mirroring starts, so a failure while mirroring does not take it
    // back. A later request that finds it can go straight to mirroring without asking the owner
    // again.
    shared->hooks.grantPrompts();
    auto mirroring = materializeIn(shared);
    co_return QStringLiteral("GRANTED \u2014 ") + co_await std::move(mirroring);
}

// Checks neither the gate nor the grant, so the caller must have settled both. Failures come out
// as exceptions, not as a text.
QCoro::Task<QString> MachineOwnerRequests::materializePrompts() { return materializeIn(m_shared); }

// Refreshes the mirror from the bridge's current list without losing local edits. The new manifest
// is built from nothing: an asset that is no longer listed loses its entry, and submitPrompts then
// ignores its file, though the file itself is not deleted here.
QCoro::Task<QString> MachineOwnerRequests::materializeIn(std::shared_ptr<Shared> shared) {
    auto listing = shared->bridge->listPromptAssets();
    // The list is fetched before anything on disk is touched, so a failed fetch leaves the old
    // mirror as it was.
    const QList<OwnerPromptAsset> assets = co_await std::move(listing);
    if (!ensurePrivateDir(shared->root)) throw AppException(QStringLiteral("cannot create ") + shared->root);
    const OwnerMirrorManifest previous = OwnerMirrorManifest::decode(readOwnerAssetBytes(shared->manifestPath()));
    OwnerMirrorManifest next;
    QStringList kept;
    QStringList unnamed;
    int agents = 0;
    int groups = 0;
    for (const OwnerPromptAsset& asset : assets) {
        const std::optional<QString> path = ownerMirrorPath(asset.kind, asset.id);
        // Without a path the asset gets neither a file nor a manifest entry. Its title goes into
        // the summary so that the session knows it is absent.
        if (!path) {
            unnamed.append(quotedForSession(asset.title));
            continue;
        }
        // Counted before the check for local edits, so the totals include files that are then left
        // alone. Three agents, one of them with an edit, read as 3 agent behaviors and 1 skipped
        // file.
        ++(asset.kind == OwnerPromptKind::agentBehavior ? agents : groups);
        const OwnerMirrorEntry* before = previous.find(*path);
        const std::optional<QString> onDisk = readOwnerAssetFile(shared->filePath(*path));
        // A file counts as edited when its body differs from the baseline of the last mirroring.
        // With baseline "Be brief" and "Be brief and kind" on disk, the file is kept, even if the
        // server's text has changed too. A missing file, or one without an entry, is written anew.
        if (before && onDisk && parseMirrorBody(*onDisk) != before->baseline) {
            // The old entry is carried over whole. Its baseline is the text the edit started from;
            // a fresh one would misstate that and could hide the edit from submitPrompts.
            next.set(*path, *before);
            kept.append(*path);
            continue;
        }
        writeOwnerAssetFile(shared->filePath(*path), renderPromptMirror(asset));
        // The baseline is stored without trailing whitespace, the same form submitPrompts gives
        // the server's text before it compares.
        next.set(*path, OwnerMirrorEntry{asset.kind, asset.id, asset.title, asset.readOnly,
                                         trimTrailingWhitespace(asset.body)});
    }
    // Written after all the files, so a new manifest never lists a file whose write has failed.
    writeOwnerAssetFile(shared->manifestPath(), QString::fromUtf8(next.encode()));
    QString summary =
        QStringLiteral("PROMPTS MIRRORED: ") + QString::number(agents) + QStringLiteral(" agent behavior(s) and ") +
        QString::number(groups) + QStringLiteral(" group description(s) are under ") + shared->root +
        QStringLiteral(" (agents/ and groups/, markdown, one file per asset \u2014 the header comment names each one). "
                       "Edit the bodies you want to change, then call submit_prompts; nothing takes effect until your "
                       "partner approves each change on a card. Files marked READ-ONLY cannot be written back.");
    if (!kept.isEmpty())
        summary += QStringLiteral(" Skipped ") + QString::number(kept.size()) +
                   QStringLiteral(" file(s) holding your unsubmitted edits: ") + kept.join(QStringLiteral(", ")) +
                   QLatin1Char('.');
    if (!unnamed.isEmpty())
        summary += QStringLiteral(" Left out ") + QString::number(unnamed.size()) +
                   QStringLiteral(" asset(s) whose id cannot be a file name: ") + unnamed.join(QStringLiteral(", ")) +
                   QLatin1Char('.');
    co_return summary;
}

// Weighs three texts for each manifest entry: the file's body, its baseline and the server's
// current text. With baseline A, a file still at A is passed over even if the server now has C. A
// file at B gets a card while the server has A or C, and only a new baseline if the server already
// has B.
QCoro::Task<OwnerRequestOutcome> MachineOwnerRequests::submitPrompts(QString label, QString sessionId,
                                                                     QString source) {
    const std::shared_ptr<Shared> shared = m_shared;
    auto gating = shared->hooks.gate(label);
    if (std::optional<QString> refusal = co_await std::move(gating)) co_return OwnerRequestOutcome::refused(*refusal);
    // The grant is checked before the disk is read: a mirror left from earlier does not stand in
    // for it.
    if (!shared->hooks.promptsGranted())
        co_return OwnerRequestOutcome::failed(QStringLiteral(
            "prompt management has not been granted \u2014 call request_prompts first and wait for your partner's "
            "decision"));
    const std::optional<QByteArray> manifestText = readOwnerAssetBytes(shared->manifestPath());
    if (!manifestText)
        co_return OwnerRequestOutcome::failed(QStringLiteral("no prompt mirror on disk \u2014 call request_prompts first"));
    try {
        OwnerMirrorManifest manifest = OwnerMirrorManifest::decode(manifestText);
        auto listing = shared->bridge->listPromptAssets();
        const QList<OwnerPromptAsset> assets = co_await std::move(listing);
        // Keyed by mirror path, the same key the manifest uses. Assets without a path can be left
        // out, since they were never mirrored.
        QHash<QString, OwnerPromptAsset> current;
        for (const OwnerPromptAsset& asset : assets)
            if (const std::optional<QString> path = ownerMirrorPath(asset.kind, asset.id)) current.insert(*path, asset);

        QStringList submitted;
        QStringList notes;
        bool manifestChanged = false;
        // A copy, because manifest.set below may change the manifest's own list while the loop is
        // still walking through it.
        const QList<std::pair<QString, OwnerMirrorEntry>> entries = manifest.files;
        for (const auto& [path, entry] : entries) {
            const std::optional<QString> onDisk = readOwnerAssetFile(shared->filePath(path));
            // A deleted file is not taken as a wish to clear the prompt. An emptied body is
            // different: it counts as an edit and appears as a dash on the card.
            if (!onDisk) continue;
            const QString body = parseMirrorBody(*onDisk);
            // Untouched files leave the loop here, so the notes below speak only of files the
            // session has edited.
            if (body == entry.baseline) continue;
            const auto asset = current.constFind(path);
            if (asset == current.cend()) {
                notes.append(quotedForSession(entry.title) + QStringLiteral(" (the asset no longer exists)"));
                continue;
            }
            if (asset->readOnly) {
                notes.append(quotedForSession(entry.title) + QStringLiteral(" (read-only: not your partner's group)"));
                continue;
            }
            // The server already has the edited text, for instance because an approved change was
            // applied but its mirror could not be updated. No card is needed; the baseline just
            // moves up, so the file no longer counts as edited.
            if (body == trimTrailingWhitespace(asset->body)) {
                OwnerMirrorEntry caughtUp = entry;
                caughtUp.baseline = body;
                caughtUp.title = asset->title;
                manifest.set(path, std::move(caughtUp));
                manifestChanged = true;
                continue;
            }
            // Only delivered cards count, so one that failed to post leaves its place free. The
            // loop goes on past the limit, so that every remaining changed file is named in the
            // notes.
            if (submitted.size() >= maxCardsPerSubmit) {
                notes.append(quotedForSession(entry.title) + QStringLiteral(" (over the ") +
                             QString::number(maxCardsPerSubmit) +
                             QStringLiteral("-card limit \u2014 submit again after these are decided)"));
                continue;
            }
            // The "before" part shows the server's current text and not the baseline, so the owner
            // sees what would really be replaced if the prompt changed after it was mirrored. Both
            // parts are clipped for display; the callback gets the full body.
            const QString preface = shared->copy->promptChange(asset->title) + QStringLiteral("\n\n") +
                                    shared->copy->promptBefore() + QLatin1Char('\n') +
                                    clipForOwnerCard(asset->body.isEmpty() ? QStringLiteral("\u2014") : asset->body,
                                                     beforeClip) +
                                    QStringLiteral("\n\n") + shared->copy->promptAfter() + QLatin1Char('\n') +
                                    clipForOwnerCard(body.isEmpty() ? QStringLiteral("\u2014") : body, afterClip);
            // A structured binding: clang 14 captures one only through an init-capture.
            MachineChannelController::OnDecision onDecision = [shared, asset = *asset, body,
                                                               path = path](MachineDecision decision) {
                // The body was captured when the card was made, so what is written on approval is
                // the text the card was built from, even if the file changes while the card waits.
                return onPromptChangeDecision(shared, decision, asset, body, path);
            };
            auto posting = shared->hooks.postDecision(label, QStringLiteral("submit_prompts"), std::move(onDecision),
                                                      shared->options(shared->copy->assetApply()), cardLifetime,
                                                      shared->copy->promptApplyAsk(asset->title), sessionId, source,
                                                      preface);
            const std::optional<QString> failure = co_await std::move(posting);
            // A card that could not be posted becomes a note and the loop continues, so one
            // failure does not hold back the other changes.
            if (failure)
                notes.append(quotedForSession(entry.title) + QStringLiteral(" (card not delivered: ") + *failure +
                             QLatin1Char(')'));
            else
                submitted.append(quotedForSession(asset->title));
        }
        // Only caught-up baselines are saved. Posting a card leaves the baseline alone, so a
        // change that is declined or expires still counts as an edit and can be submitted again.
        if (manifestChanged) writeOwnerAssetFile(shared->manifestPath(), QString::fromUtf8(manifest.encode()));
        const QString skipped =
            notes.isEmpty() ? QString() : QStringLiteral(" Skipped: ") + notes.join(QStringLiteral("; ")) + QLatin1Char('.');
        if (submitted.isEmpty())
            co_return OwnerRequestOutcome::answered(
                QStringLiteral("NOTHING_TO_SUBMIT: no mirror file differs from the server value.") + skipped +
                QStringLiteral(" Edit files under ") + shared->root + QStringLiteral(" first, then call this again."));
        co_return OwnerRequestOutcome::answered(
            QStringLiteral("SUBMITTED: ") + QString::number(submitted.size()) + QStringLiteral(" change card(s) \u2014 ") +
            submitted.join(QStringLiteral(", ")) +
            QStringLiteral(" \u2014 are in your partner's Ostrel. Each decision arrives later inside an OWNER_INBOX "
                           "block on a future tool result; nothing is applied until they approve it.") +
            skipped);
    } catch (...) {
        co_return OwnerRequestOutcome::refused(QStringLiteral("CHANNEL_ERROR: could not read current prompts: ") +
                                               describeException(std::current_exception()));
    }
}

QCoro::Task<QString> MachineOwnerRequests::onPromptChangeDecision(std::shared_ptr<Shared> shared,
                                                                  MachineDecision decision, OwnerPromptAsset asset,
                                                                  QString body, QString path) {
    const QString title = quotedForSession(asset.title);
    // Both early returns leave the file and the manifest untouched, which is what makes the
    // promise of a kept draft true.
    if (decision.expired)
        co_return QStringLiteral("NO_ANSWER: the change card for ") + title +
            QStringLiteral(" expired unanswered. Nothing was applied; your draft is still in the mirror file \u2014 "
                           "submit again if it still matters.");
    if (!decision.approved)
        co_return QStringLiteral("DENIED: your partner declined the change to ") + title + QLatin1Char('.') +
            ownerWordsSuffix(decision) +
            QStringLiteral(" Nothing was applied; the mirror file keeps your draft \u2014 revise it or discard the edit.");
    try {
        // The server is written first. If it refuses, the mirror stays as it was, so the draft
        // still differs from its baseline and can be submitted again.
        auto writing = shared->bridge->writePrompt(asset.kind, asset.id, body);
        co_await std::move(writing);
    } catch (...) {
        co_return QStringLiteral("REJECTED by the platform: the approved change to ") + title +
            QStringLiteral(" was not accepted \u2014 ") + describeException(std::current_exception()) +
            QStringLiteral(". Nothing was applied.");
    }
    // The change is live; a mirror that cannot be brought up to date only costs a later re-mirror.
    try {
        OwnerPromptAsset applied = asset;
        applied.body = body;
        writeOwnerAssetFile(shared->filePath(path), renderPromptMirror(applied));
        // Read again from disk, because other decisions may have updated the manifest since this
        // card was posted. Only the entry for this path is replaced.
        OwnerMirrorManifest manifest = OwnerMirrorManifest::decode(readOwnerAssetBytes(shared->manifestPath()));
        manifest.set(path, OwnerMirrorEntry{asset.kind, asset.id, asset.title, asset.readOnly, body});
        writeOwnerAssetFile(shared->manifestPath(), QString::fromUtf8(manifest.encode()));
    } catch (const std::exception&) {
        // Logged and not passed on: the server has taken the change, so the session must still
        // hear that it was applied.
        Logger(QStringLiteral("machine-owner-requests"))
            .w(QStringLiteral("mirror of an applied change not updated"), std::current_exception());
    }
    co_return QStringLiteral("APPLIED: your partner approved the change to ") + title +
        QStringLiteral(" and it is live now.");
}

QString clipForOwnerCard(const QString& text, int limit) {
    // A text exactly at the limit stays whole. With a limit of 10, a text of 25 keeps its first 10
    // characters and gets a line saying "(+15 chars)", so the result can be longer than the limit
    // by that marker.
    if (text.size() <= limit) return text;
    return text.left(limit) + QStringLiteral("\n\u2026 (+") + QString::number(text.size() - limit) +
           QStringLiteral(" chars)");
}

}  // namespace ostrel
