/*
 * Holds texts for terminal sessions in one list, in the order they were left, until the addressed
 * session takes them, and renders a taken batch as one text block. Leaving an item stamps it with
 * the clock, appends it and cuts the list from the front. Taking and asking both drop outdated
 * items first. The change callback runs after an item is left and after a take that found
 * something, but not after a restore or when pruning alone removed items.
 */
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"

#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

namespace ostrel {

namespace {

QString oneLineInboxText(QString text) {
    // The pair goes first, so a "\r\n" becomes one space and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString inboxTwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

MachineInbox::MachineInbox(const Clock& clock) : m_clock(clock) {}

void MachineInbox::leaveFor(const QString& sessionId, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || sessionId.isEmpty()) return;
    m_items.push_back({m_clock.now().toLocalTime(), trimmed, sessionId});
    while (m_items.size() > kMaxItems) m_items.removeFirst();
    changed();
}

QList<MachineInboxItem> MachineInbox::takeFor(const QString& sessionId) {
    prune();
    QList<MachineInboxItem> taken;
    QList<MachineInboxItem> kept;
    // Both lists keep the original order. The items are moved out, so m_items holds emptied
    // entries until the next line replaces it.
    for (MachineInboxItem& item : m_items) (item.sessionId == sessionId ? taken : kept).push_back(std::move(item));
    m_items = std::move(kept);
    if (!taken.isEmpty()) changed();
    return taken;
}

bool MachineInbox::hasFor(const QString& sessionId) {
    prune();
    return std::any_of(m_items.cbegin(), m_items.cend(),
                       [&](const MachineInboxItem& item) { return item.sessionId == sessionId; });
}

Json MachineInbox::snapshotState() const {
    Json list = Json::array();
    for (const MachineInboxItem& item : m_items) {
        Json entry = Json::object();
        entry["at"] = item.at.toLocalTime().toString(Qt::ISODateWithMs);
        entry["text"] = item.text;
        entry["session"] = item.sessionId;
        list.push_back(std::move(entry));
    }
    return list;
}

void MachineInbox::restoreState(const Json& saved) {
    if (!saved.is_array()) return;
    m_items.clear();
    for (const Json& entry : saved) {
        if (!entry.is_object()) continue;
        const QString text = jsonString(entry, "text");
        const QString session = jsonString(entry, "session");
        const QDateTime at = QDateTime::fromString(jsonString(entry, "at"), Qt::ISODateWithMs);
        if (text.isEmpty() || session.isEmpty() || !at.isValid()) continue;
        m_items.push_back({at.toLocalTime(), text, session});
    }
}

void MachineInbox::prune() {
    const qint64 cutoffMs = m_clock.nowMs() - kMaxAgeMs;
    // The comparison is strict: an item exactly 24 hours old stays, one a millisecond older goes.
    m_items.removeIf([&](const MachineInboxItem& item) { return item.at.toMSecsSinceEpoch() < cutoffMs; });
}

void MachineInbox::changed() const {
    if (m_onChanged) m_onChanged();
}

QString renderInboxBlock(const QList<MachineInboxItem>& items) {
    if (items.isEmpty()) return {};
    QStringList lines;
    for (const MachineInboxItem& item : items) {
        const QTime time = item.at.toLocalTime().time();
        // Each item takes one line, so a line break inside a text cannot look like the start of
        // another item. One left at 9:05 reads "- [09:05] text".
        lines.push_back(QStringLiteral("- [") + inboxTwoDigits(time.hour()) + QLatin1Char(':') + inboxTwoDigits(time.minute()) +
                        QStringLiteral("] ") + oneLineInboxText(item.text));
    }
    return QStringLiteral(
               "OWNER_INBOX — what arrived for you while you were working: your partner's messages, and answers to "
               "your earlier asks. Read them now and act on anything that changes what you should do:\n") +
           lines.join(QLatin1Char('\n'));
}

}  // namespace ostrel
