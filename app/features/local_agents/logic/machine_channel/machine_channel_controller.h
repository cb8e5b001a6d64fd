#pragma once

// What the owner's words in one label's chat mean: an answer to a card, a message for the terminal
// session whose message the owner quoted, a new session in a quoted project, or something for the
// label's main agent; and the label's own cards, notifications, receipts and greeting. Its open
// asks and the meaning of its sent messages survive restarts through the runtime's state file.
#include "app/core/network/ws/insertion_ordered_map.h"
#include "app/features/local_agents/logic/channel/ask_card.h"
#include "app/features/local_agents/logic/machine_channel/machine_ask.h"
#include "app/framework/async/alive.h"
#include "app/framework/json/json_fwd.h"
#include "app/framework/time/scheduler.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace ostrel {

class MachineInbox;
class SessionPresence;
struct MachineChannelCopy;
struct PresentSession;

/// The owner's answer to a decision card.
struct MachineDecision {
    /// The first option was picked.
    bool approved = false;
    /// The card ran out unanswered.
    bool expired = false;
    /// The owner's words when no option was picked.
    std::optional<QString> freeText;
    /// 0-based.
    std::optional<int> choice;
    friend bool operator==(const MachineDecision&, const MachineDecision&) = default;

    static MachineDecision expiry() { return MachineDecision{false, true, std::nullopt, std::nullopt}; }
};

/// What the controller reads of a session's statistics.
struct MachineSessionStats {
    /// The last activity in the session's transcript.
    std::optional<QDateTime> last;
    std::optional<QString> title;
};

/// What the runtime supplies to one label's controller.
struct MachineChannelControllerHooks {
    /// The label's owner-messages setting; true means on.
    std::function<bool()> ownerMessagesOn;
    std::function<void(bool on)> setOwnerMessages;
    /// The outcome is not the controller's business.
    std::function<void(const QString& sessionId)> wakeSession;
    std::function<std::optional<MachineSessionStats>(const PresentSession& session)> readStats;
    /// The label's recent project folders, newest first.
    std::function<QStringList()> recentProjects;
    /// True when the session was created.
    std::function<QCoro::Task<bool>(QString cwd, QString prompt)> startInProject;
    std::function<bool()> hasMainAgent;
    /// False when there is no main agent, no connection, or the connection refused the turn.
    std::function<QCoro::Task<bool>(QString text, QString messageId, std::optional<QString> replyToId,
                                    QString senderName)>
        deliverToMainAgent;
    /// A quoted message reached the session.
    std::function<void(const QString& sessionId)> onForwarded;
    /// The state changed; the runtime saves it.
    std::function<void()> onDirty;
};

class MachineChannelController : public QObject {
    Q_OBJECT
public:
    static constexpr int maxSentRefs = 500;
    static constexpr std::chrono::seconds receiptRepeatWindow{90};
    static constexpr std::chrono::hours greetingLifetime{24};
    static constexpr int restoredPatienceMinutes = 120;

    /// Sends a text on the label's chat; the new message id.
    using Send = std::function<QCoro::Task<QString>(QString text)>;
    /// Runs an approved, refused or expired decision card; the text for the session.
    using OnDecision = std::function<QCoro::Task<QString>(MachineDecision decision)>;

    MachineChannelController(QString label, Send send, std::shared_ptr<const MachineChannelCopy> copy,
                             MachineInbox& inbox, SessionPresence& presence, MachineChannelControllerHooks hooks,
                             std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
    ~MachineChannelController() override;

    const QString& label() const { return m_label; }

    /// An owner's text from the label's chat; true when handled.
    bool onOwnerText(const QString& text, const QString& messageId, const std::optional<QString>& replyToId,
                     const QString& senderName);
    /// A text that reached a local agent host in this label's chat; false leaves it to the host.
    bool routeForHost(const QString& text, const std::optional<QString>& replyToId);

    /// None when posted, else "SEND_FAILED: " + the error.
    QCoro::Task<std::optional<QString>> post(MachineAsk ask);
    QCoro::Task<std::optional<QString>> postDecision(QString decisionLabel, OnDecision onDecision,
                                                     QList<AskOption> options, std::chrono::milliseconds lifetime,
                                                     QString question, QString sessionId, QString sessionLabel,
                                                     QString preface = {});
    QCoro::Task<std::optional<QString>> notify(QString text, QString sessionLabel, QString sessionId);
    /// A message a session sent into the label's chat on its own: the owner's replies to it reach
    /// that session.
    void rememberSent(const QString& messageId, const QString& sessionId) { remember(messageId, sessionId, std::nullopt); }
    /// The greeting card, or the main agent's introduction; a send failure propagates.
    QCoro::Task<void> sendGreeting();

    bool hasPending() const { return !m_pending.empty(); }
    Json snapshotState() const;
    void restoreState(const Json& state);
    /// Stops every card's timer and forgets the open cards; references and the greeting stay.
    void dispose();

private:
    struct PendingAsk;
    struct SentRef {
        QString sessionId;
        std::optional<QString> askId;
        std::optional<QString> projectCwd;
    };
    enum class Miss { quoteGuide, unknownQuote, offNotice };

    bool route(const QString& text, bool fromHost, const QString& messageId, const std::optional<QString>& replyToId,
               const QString& senderName);
    bool fallthrough(const QString& text, bool fromHost, const QString& messageId,
                     const std::optional<QString>& replyToId, const QString& senderName, Miss miss);
    void runMiss(Miss miss);
    QCoro::Task<void> deliverOrMiss(QString text, QString messageId, std::optional<QString> replyToId,
                                    QString senderName, Miss miss);
    void receiptWithStatus(const QString& text, bool anchors);
    QCoro::Task<void> sendReceiptWithStatus(QString text, bool anchors);
    QCoro::Task<void> sendProjectAnchors(QStringList projects);
    QString anchorText(const PresentSession& session, const std::optional<MachineSessionStats>& stats) const;
    QCoro::Task<void> startProject(QString cwd, QString body);
    void forward(const QString& sessionId, const QString& body);

    void resolve(std::shared_ptr<PendingAsk> ask, const QString& reply);
    QCoro::Task<void> runDecision(std::shared_ptr<PendingAsk> ask, MachineDecision decision);
    void expire(const QString& askId, int minutes);
    std::shared_ptr<PendingAsk> takePending(const QString& askId);
    void addPending(std::shared_ptr<PendingAsk> ask);
    void startTimer(PendingAsk& ask, std::chrono::milliseconds after);

    std::optional<int> greetingChoice(const QString& text) const;
    void resolveGreeting(const QString& reply);
    QCoro::Task<void> retireGreeting(QString text);

    std::optional<QString> originOf(const QString& label, const QString& sessionId) const;
    QString labelOf(const QString& sessionId) const;
    void remember(const QString& messageId, const QString& sessionId, const std::optional<QString>& askId);
    void rememberProject(const QString& messageId, const QString& cwd);
    void trimSent();
    void persist() const;
    /// Fire-and-forget: a failure is logged and changes nothing.
    void sendQuietly(const QString& text);

    QString m_label;
    Send m_send;
    std::shared_ptr<const MachineChannelCopy> m_copy;
    MachineInbox& m_inbox;
    SessionPresence& m_presence;
    MachineChannelControllerHooks m_hooks;
    std::shared_ptr<Scheduler> m_scheduler;
    /// In the order the cards were posted.
    std::vector<std::shared_ptr<PendingAsk>> m_pending;
    InsertionOrderedMap<QString, SentRef> m_sent;
    std::optional<QString> m_greetingId;
    std::optional<qint64> m_greetingExpiresAtMs;
    std::optional<QString> m_lastReceiptText;
    qint64 m_lastReceiptAtMs = 0;
    AliveFlag m_alive;
};

/// The text with one trailing run of "。．.!！~～、，," and white space removed, then trimmed.
QString cleanTrailingPunctuation(const QString& text);

}  // namespace ostrel
