#pragma once

// One Glimlet the user opened, and the list operations of the recent and pinned lists.
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <optional>

namespace ostrel {

struct GlimletEntry {
    /// The lower-cased host of its URL (glimletHostKey).
    QString host;
    /// The name given when it was opened; the host when none was given.
    QString name;
    QString iconUrl;
    QString lastUrl;
    qint64 lastOpenedAtMs = 0;
    qint64 firstOpenedAtMs = 0;
    QString ownerAgentId;
    /// What the page itself says (its title and icon), "" until read.
    QString resolvedName;
    QString resolvedIconUrl;

    /// Entries are the same Glimlet when their hosts are equal; nothing else counts.
    friend bool operator==(const GlimletEntry& a, const GlimletEntry& b) { return a.host == b.host; }
    /// Every field equal: what a view compares to know whether to repaint.
    bool sameAs(const GlimletEntry& other) const;

    /// Empty optional strings and a first-opened time of 0 are left out.
    Json toJson() const;
    /// None unless "host" and "lastUrl" are non-empty strings; other fields tolerate anything.
    static std::optional<GlimletEntry> fromJson(const Json& json);
};

inline constexpr int kGlimletRecentLimit = 8;
inline constexpr qint64 kGlimletRecentMaxAgeMs = 30LL * 24 * 60 * 60 * 1000;

/// The trimmed text's host in lower case; none when it does not parse or has no host.
std::optional<QString> glimletHostKey(const QString& url);
/// `entry` first, then the others without its host, at most eight in all.
QList<GlimletEntry> bumpRecent(const QList<GlimletEntry>& list, const GlimletEntry& entry);
/// The entries opened at most 30 days before `nowMs`, in order.
QList<GlimletEntry> pruneRecent(const QList<GlimletEntry>& list, qint64 nowMs);
/// Each element of the entry's host replaced by it; the list unchanged when none has it.
QList<GlimletEntry> replaceEntry(const QList<GlimletEntry>& list, const GlimletEntry& entry);
QList<GlimletEntry> removePinnedByHost(const QList<GlimletEntry>& list, const QString& host);
QList<GlimletEntry> removeHosts(const QList<GlimletEntry>& list, const QSet<QString>& hosts);
/// By first opening, ties by host.
QList<GlimletEntry> orderedByFirstOpened(QList<GlimletEntry> entries);

/// Items whose key is in `keyOrder` first, in the order of its first position there; the others
/// after them in their given order.
template <typename T>
QList<T> orderedByKey(const QList<T>& items, const QStringList& keyOrder, const std::function<QString(const T&)>& keyOf) {
    QList<std::pair<qsizetype, qsizetype>> ranked;  // (rank, index)
    QList<T> unranked;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const qsizetype rank = keyOrder.indexOf(keyOf(items[i]));
        if (rank >= 0) ranked.append({rank, i});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<T> out;
    out.reserve(items.size());
    for (const auto& [rank, index] : ranked) out.append(items[index]);
    for (const T& item : items) {
        if (!keyOrder.contains(keyOf(item))) out.append(item);
    }
    return out;
}

struct GlimletAgentGroup {
    /// "" for the entries without an owning agent.
    QString agentId;
    QList<GlimletEntry> entries;
};

/// Entries bucketed by owning agent (first-appearance order), the agents ordered by `agentOrder`,
/// the unowned group last.
QList<GlimletAgentGroup> groupGlimletByAgent(const QList<GlimletEntry>& entries, const QStringList& agentOrder);

}  // namespace ostrel
