/*
 * Loads the quick reaction list and counts how often each emoji is used, both from JSON text in
 * the preferences. Unusable text falls back to the defaults or to empty counts, and a missing
 * preferences store is treated like missing text. ReactionFrequencyNotifier keeps the counts in
 * m_counts and their stored order in m_countOrder; bump() updates both, publishes the new ranking
 * and then saves.
 */
#include "app/core/providers/reaction_prefs_providers.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <QSet>
#include <algorithm>

namespace ostrel {

namespace {

std::optional<QString> storedString(const std::shared_ptr<Preferences>& preferences, const QString& key) {
    return preferences ? preferences->getString(key) : std::nullopt;
}

}  // namespace

const QStringList& defaultQuickReactions() {
    static const QStringList defaults{
        QString::fromUtf8("\U0001F44D"), QString::fromUtf8("\u2764\uFE0F"), QString::fromUtf8("\U0001F602"),
        QString::fromUtf8("\U0001F62E"), QString::fromUtf8("\U0001F622"),   QString::fromUtf8("\U0001F64F"),
        QString::fromUtf8("\U0001F389"), QString::fromUtf8("\U0001F44F"),   QString::fromUtf8("\U0001F525"),
        QString::fromUtf8("\U0001F60D"), QString::fromUtf8("\U0001F914")};
    return defaults;
}

// The key and parseStored() are static, so they can be used here before the object itself is
// constructed.
QuickReactionsNotifier::QuickReactionsNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences)
    : Notifier(std::move(ref), parseStored(storedString(preferences, key))) {}

QStringList QuickReactionsNotifier::parseStored(const std::optional<QString>& stored) {
    if (!stored) return defaultQuickReactions();
    const std::optional<Json> parsed = parseJson(stored->toUtf8());
    if (!parsed || !parsed->is_array()) return defaultQuickReactions();
    QStringList kept;
    for (const Json& entry : *parsed) {
        // The limit counts kept entries, not entries read: a list of 12 with one blank still
        // yields 11. Duplicates are kept.
        if (kept.size() == defaultQuickReactions().size()) break;
        if (!entry.is_string()) continue;
        const QString emoji = entry.get<QString>();
        if (!emoji.trimmed().isEmpty()) kept.push_back(emoji);
    }
    return kept.isEmpty() ? defaultQuickReactions() : kept;
}

ReactionFrequencyNotifier::ReactionFrequencyNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)) {
    const std::optional<QString> stored = storedString(m_preferences, key);
    m_counts = parseStored(stored);
    // A QHash has no fixed order, so the object is walked again to recover the stored one. Names
    // missing from m_counts are skipped, which leaves the order empty too when parseStored()
    // rejected the text.
    if (const auto parsed = stored ? parseJsonObject(stored->toUtf8()) : std::nullopt) {
        for (const auto& [emoji, value] : parsed->items()) {
            const QString name = QString::fromStdString(emoji);
            if (m_counts.contains(name)) m_countOrder.push_back(name);
        }
    }
    setState(orderedFrom(m_counts));
}

QHash<QString, qint64> ReactionFrequencyNotifier::parseStored(const std::optional<QString>& stored) {
    QHash<QString, qint64> counts;
    if (!stored) return counts;
    const std::optional<Json> parsed = parseJsonObject(stored->toUtf8());
    if (!parsed) return counts;
    for (const auto& [emoji, value] : parsed->items()) {
        // One value that is not a number discards all counts: {"a": 3, "b": "x"} gives an empty
        // map, not a count for "a".
        if (!value.is_number()) return {};
        // Reading as double accepts fractions, which are cut off: 2.9 counts as 2.
        counts.insert(QString::fromStdString(emoji), qint64(value.get<double>()));
    }
    return counts;
}

// Ranks used emoji by count, then by place in the defaults, and fills up with unused defaults.
// With the third default and an unknown emoji at 5 each and the first default at 1, the result is
// third, unknown, first, then the second, fourth, fifth, sixth and seventh defaults: eight in all.
QStringList ReactionFrequencyNotifier::orderedFrom(const QHash<QString, qint64>& counts) {
    const QStringList& defaults = defaultQuickReactions();
    const auto rank = [&defaults](const QString& emoji) {
        const qsizetype index = defaults.indexOf(emoji);
        // Unknown emoji rank 11, just behind the last default at index 10.
        return index < 0 ? defaults.size() : index;
    };
    QStringList used;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > 0) used.push_back(it.key());
    // The hash yields its keys in no fixed order, so ties must be broken completely or equal
    // counts could swap places between calls.
    std::sort(used.begin(), used.end(), [&](const QString& a, const QString& b) {
        if (counts.value(a) != counts.value(b)) return counts.value(a) > counts.value(b);
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a < b;  // two emoji outside the defaults: any fixed order
    });
    QStringList ordered;
    QSet<QString> taken;
    // A used default occurs in both lists; the set keeps its first, ranked place.
    for (const QString& emoji : used + defaults) {
        if (ordered.size() == shown) break;
        if (taken.contains(emoji)) continue;
        taken.insert(emoji);
        ordered.push_back(emoji);
    }
    return ordered;
}

void ReactionFrequencyNotifier::bump(const QString& emoji) {
    if (emoji.trimmed().isEmpty()) return;
    // Must come before the increment: operator[] inserts a missing key at 0, after which the emoji
    // would no longer look new.
    if (!m_counts.contains(emoji)) m_countOrder.push_back(emoji);
    m_counts[emoji] += 1;
    setState(orderedFrom(m_counts));
    // The new order is already published, so without a store counting still works, but only in
    // memory.
    if (!m_preferences) return;
    Json object = Json::object();
    for (const QString& name : m_countOrder) object[name.toStdString()] = m_counts.value(name);
    m_preferences->setString(key, dumpJsonString(object));
}

const NotifierProvider<QuickReactionsNotifier> quickReactionsProvider{
    QStringLiteral("quickReactionsProvider"),
    [](Ref& ref) { return std::make_unique<QuickReactionsNotifier>(ref, *ref.watch(preferencesStoreProvider)); }};

const NotifierProvider<ReactionFrequencyNotifier> reactionFrequencyProvider{
    QStringLiteral("reactionFrequencyProvider"),
    [](Ref& ref) { return std::make_unique<ReactionFrequencyNotifier>(ref, *ref.watch(preferencesStoreProvider)); }};

}  // namespace ostrel
