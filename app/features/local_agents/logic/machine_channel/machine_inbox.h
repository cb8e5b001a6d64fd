#pragma once

// What the owner left for a terminal session while it was busy: forwarded messages, answers to
// its asks, expiry and decision notes. The session takes them with its next call to the machine
// channel, or a wake hands them over as a prompt. One inbox serves every label and is saved with
// the runtime's state.
#include "app/framework/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

namespace ostrel {

class Clock;

struct MachineInboxItem {
    /// Local time.
    QDateTime at;
    /// Trimmed, never empty.
    QString text;
    /// Never empty.
    QString sessionId;

    friend bool operator==(const MachineInboxItem&, const MachineInboxItem&) = default;
};

class MachineInbox {
public:
    /// Items of all sessions together.
    static constexpr int kMaxItems = 50;
    /// Older items are dropped when a session reads its inbox.
    static constexpr qint64 kMaxAgeMs = 24LL * 60 * 60 * 1000;

    explicit MachineInbox(const Clock& clock);

    /// Called after every change; the runtime saves its state there.
    void setOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }

    /// A blank text or an empty session id leaves nothing. Past the cap the oldest item goes,
    /// whichever session it was for.
    void leaveFor(const QString& sessionId, const QString& text);
    /// The session's items, oldest first, removed from the inbox.
    QList<MachineInboxItem> takeFor(const QString& sessionId);
    bool hasFor(const QString& sessionId);

    /// [{"at": local ISO-8601, "text", "session"}, ...]
    Json snapshotState() const;
    /// Replaces the items; anything but a list is ignored, malformed items are skipped. No cap and
    /// no pruning here: old items go at the next read.
    void restoreState(const Json& saved);

    const QList<MachineInboxItem>& items() const { return m_items; }

private:
    void prune();
    void changed() const;

    const Clock& m_clock;
    QList<MachineInboxItem> m_items;
    std::function<void()> m_onChanged;
};

/// The OWNER_INBOX block that rides on a session's next reply; "" for no items.
QString renderInboxBlock(const QList<MachineInboxItem>& items);

}  // namespace ostrel
