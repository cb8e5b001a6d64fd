#pragma once

// A terminal session's requests for what only the owner may grant: a chat's transcript exported to
// a file, a mirror of the owner's prompts as editable files, and each edited prompt submitted back.
// Every grant goes through a decision card in the label's chat; the verb answers at once and the
// outcome reaches the session later through its inbox.
#include "app/features/local_agents/logic/channel/ask_card.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets.h"

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;
class MachineOwnerAssetsBridge;
struct MachineChannelCopy;

/// A verb's answer: a 400 with `error`, a refusal with `blocked`, else {"message": `message`}.
struct OwnerRequestOutcome {
    std::optional<QString> error;
    std::optional<QString> blocked;
    QString message;

    static OwnerRequestOutcome failed(QString text) { return {std::move(text), std::nullopt, {}}; }
    static OwnerRequestOutcome refused(QString text) { return {std::nullopt, std::move(text), {}}; }
    static OwnerRequestOutcome answered(QString text) { return {std::nullopt, std::nullopt, std::move(text)}; }
    friend bool operator==(const OwnerRequestOutcome&, const OwnerRequestOutcome&) = default;
};

/// What the runtime supplies.
struct MachineOwnerRequestHooks {
    /// None when the label may reach the owner's assets; else the text of the refusal (remote
    /// prompts off, activation failed).
    std::function<QCoro::Task<std::optional<QString>>(QString label)> gate;
    /// The label's controller's postDecision: none when the card was posted, else the error text.
    std::function<QCoro::Task<std::optional<QString>>(
        QString label, QString decisionLabel, MachineChannelController::OnDecision onDecision, QList<AskOption> options,
        std::chrono::milliseconds lifetime, QString question, QString sessionId, QString source, QString preface)>
        postDecision;
    std::function<bool()> promptsGranted;
    /// Sets the grant and saves the state file.
    std::function<void()> grantPrompts;
};

class MachineOwnerRequests {
public:
    static constexpr std::chrono::hours cardLifetime{2};
    static constexpr int maxCardsPerSubmit = 8;
    static constexpr int beforeClip = 600;
    static constexpr int afterClip = 2200;

    /// `mirrorRoot`: the signed-in user's "orchestration" folder; the transcripts go to its
    /// "transcripts" folder.
    MachineOwnerRequests(MachineOwnerRequestHooks hooks, std::shared_ptr<MachineOwnerAssetsBridge> bridge,
                         QString mirrorRoot, std::shared_ptr<const MachineChannelCopy> copy, std::shared_ptr<Scheduler> scheduler);

    const QString& mirrorRoot() const { return m_root; }
    QString manifestPath() const;

    QCoro::Task<OwnerRequestOutcome> requestTranscript(QString conversationId, int days, QString label,
                                                       QString sessionId, QString source);
    QCoro::Task<OwnerRequestOutcome> requestPrompts(QString label, QString sessionId, QString source);
    QCoro::Task<OwnerRequestOutcome> submitPrompts(QString label, QString sessionId, QString source);
    /// Writes the mirror files and the manifest; the summary for the session. Files holding edits
    /// not yet submitted are kept as they are.
    QCoro::Task<QString> materializePrompts();

private:
    struct Shared;
    static QCoro::Task<QString> onTranscriptDecision(std::shared_ptr<Shared> shared, MachineDecision decision,
                                                     QString conversationId, int days, QString title);
    static QCoro::Task<QString> onPromptsDecision(std::shared_ptr<Shared> shared, MachineDecision decision);
    static QCoro::Task<QString> onPromptChangeDecision(std::shared_ptr<Shared> shared, MachineDecision decision,
                                                       OwnerPromptAsset asset, QString body, QString path);
    static QCoro::Task<QString> materializeIn(std::shared_ptr<Shared> shared);

    /// Kept alive by the decision cards, which may outlive the runtime that posted them.
    std::shared_ptr<Shared> m_shared;
    QString m_root;
};

/// The first `limit` UTF-16 code units of a longer text + "\n… (+<cut> chars)".
QString clipForOwnerCard(const QString& text, int limit);

}  // namespace ostrel
