/*
 * Converts Glimlet entries to and from JSON and provides the list operations that the store and
 * the controller share. The host is the identity throughout: glimletHostKey derives it from a URL,
 * and replacing, removing and bumping compare nothing else. The list functions return new lists
 * and leave their input as it was, so a caller has to store or publish the result itself.
 */
#include "app/core/services/glimlet/glimlet_entry.h"

#include "app/framework/json/json.h"

#include <QUrl>
#include <algorithm>

namespace ostrel {

namespace {

// A missing key and a value of another type both give "", so the caller cannot tell them from a
// stored empty string.
QString entryStringField(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<QString>() : QString();
}

// Accepts JSON integers only: 5 is read, while 5.0 and "5" count as absent.
std::optional<qint64> entryIntField(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

}  // namespace

// A new field of GlimletEntry must be compared here as well, because operator== looks at the host
// alone and would not notice its change.
bool GlimletEntry::sameAs(const GlimletEntry& other) const {
    return host == other.host && name == other.name && iconUrl == other.iconUrl && lastUrl == other.lastUrl &&
           lastOpenedAtMs == other.lastOpenedAtMs && firstOpenedAtMs == other.firstOpenedAtMs &&
           ownerAgentId == other.ownerAgentId && resolvedName == other.resolvedName &&
           resolvedIconUrl == other.resolvedIconUrl;
}

// The keys must match those fromJson reads. A string left out here is read back as "", so nothing
// is lost, and a left-out firstOpenedAtMs comes back as lastOpenedAtMs.
Json GlimletEntry::toJson() const {
    Json json = Json::object();
    json["host"] = host;
    json["name"] = name;
    if (!iconUrl.isEmpty()) json["iconUrl"] = iconUrl;
    json["lastUrl"] = lastUrl;
    json["lastOpenedAtMs"] = lastOpenedAtMs;
    if (!ownerAgentId.isEmpty()) json["ownerAgentId"] = ownerAgentId;
    if (!resolvedName.isEmpty()) json["resolvedName"] = resolvedName;
    if (!resolvedIconUrl.isEmpty()) json["resolvedIconUrl"] = resolvedIconUrl;
    if (firstOpenedAtMs > 0) json["firstOpenedAtMs"] = firstOpenedAtMs;
    return json;
}

std::optional<GlimletEntry> GlimletEntry::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    GlimletEntry entry;
    entry.host = entryStringField(json, "host");
    entry.lastUrl = entryStringField(json, "lastUrl");
    if (entry.host.isEmpty() || entry.lastUrl.isEmpty()) return std::nullopt;
    entry.name = entryStringField(json, "name");
    if (entry.name.isEmpty()) entry.name = entry.host;
    entry.iconUrl = entryStringField(json, "iconUrl");
    entry.ownerAgentId = entryStringField(json, "ownerAgentId");
    entry.resolvedName = entryStringField(json, "resolvedName");
    entry.resolvedIconUrl = entryStringField(json, "resolvedIconUrl");
    // An entry without a usable time gets 0, which pruneRecent treats as far too old; in the
    // pinned list, which is not pruned, it stays.
    entry.lastOpenedAtMs = entryIntField(json, "lastOpenedAtMs").value_or(0);
    const std::optional<qint64> first = entryIntField(json, "firstOpenedAtMs");
    // Fills in entries that lack a positive first time: with lastOpenedAtMs 5000, a missing or -1
    // value gives 5000, while 2000 stays 2000.
    entry.firstOpenedAtMs = first && *first > 0 ? *first : entry.lastOpenedAtMs;
    return entry;
}

std::optional<QString> glimletHostKey(const QString& url) {
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
    return parsed.host().toLower();
}

// With a to h stored, bumping c gives c, a, b, d, e, f, g, h, while bumping a new i gives i, a to
// g and drops h. The input is expected newest first, since what falls off is its tail.
QList<GlimletEntry> bumpRecent(const QList<GlimletEntry>& list, const GlimletEntry& entry) {
    QList<GlimletEntry> out{entry};
    for (const GlimletEntry& other : list) {
        if (out.size() >= kGlimletRecentLimit) break;
        if (other.host != entry.host) out.append(other);
    }
    return out;
}

QList<GlimletEntry> pruneRecent(const QList<GlimletEntry>& list, qint64 nowMs) {
    QList<GlimletEntry> out;
    for (const GlimletEntry& entry : list) {
        // An entry exactly 30 days old is kept, and so is one with a time later than `nowMs`,
        // whose age comes out negative.
        if (nowMs - entry.lastOpenedAtMs <= kGlimletRecentMaxAgeMs) out.append(entry);
    }
    return out;
}

// Keeps the position of the replaced element and adds nothing when the host is absent.
QList<GlimletEntry> replaceEntry(const QList<GlimletEntry>& list, const GlimletEntry& entry) {
    QList<GlimletEntry> out = list;
    for (GlimletEntry& element : out) {
        if (element.host == entry.host) element = entry;
    }
    return out;
}

// Works on any entry list; the controller uses it for the recent list too.
QList<GlimletEntry> removePinnedByHost(const QList<GlimletEntry>& list, const QString& host) {
    return removeHosts(list, {host});
}

QList<GlimletEntry> removeHosts(const QList<GlimletEntry>& list, const QSet<QString>& hosts) {
    QList<GlimletEntry> out;
    for (const GlimletEntry& entry : list) {
        if (!hosts.contains(entry.host)) out.append(entry);
    }
    return out;
}

QList<GlimletEntry> orderedByFirstOpened(QList<GlimletEntry> entries) {
    // The tie on host makes the order independent of how the entries came in when their times are
    // equal.
    std::stable_sort(entries.begin(), entries.end(), [](const GlimletEntry& a, const GlimletEntry& b) {
        if (a.firstOpenedAtMs != b.firstOpenedAtMs) return a.firstOpenedAtMs < b.firstOpenedAtMs;
        return a.host < b.host;
    });
    return entries;
}

// For entries a (agent x), b (no agent), c (agent y), d (agent x) and the order [y], the result is
// y: c, then x: a and d, then the unowned group: b. Agents missing from `agentOrder` follow in
// order of first appearance.
QList<GlimletAgentGroup> groupGlimletByAgent(const QList<GlimletEntry>& entries, const QStringList& agentOrder) {
    QList<GlimletAgentGroup> owned;
    std::optional<GlimletAgentGroup> unowned;
    for (const GlimletEntry& entry : entries) {
        if (entry.ownerAgentId.isEmpty()) {
            // Unowned entries are held apart from `owned`, so the ordering below cannot move them
            // from the end. The group is created on first need, so no empty one is returned.
            if (!unowned) unowned = GlimletAgentGroup{};
            unowned->entries.append(entry);
            continue;
        }
        auto group = std::find_if(owned.begin(), owned.end(),
                                  [&entry](const GlimletAgentGroup& g) { return g.agentId == entry.ownerAgentId; });
        if (group == owned.end()) {
            owned.append({entry.ownerAgentId, {entry}});
        } else {
            group->entries.append(entry);
        }
    }
    QList<GlimletAgentGroup> out = orderedByKey<GlimletAgentGroup>(
        owned, agentOrder, [](const GlimletAgentGroup& group) { return group.agentId; });
    if (unowned) out.append(*unowned);
    return out;
}

}  // namespace ostrel
