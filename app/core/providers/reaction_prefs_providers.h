#pragma once

// The emoji of the quick reaction bar and the ordering by how often the user reacts with each.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>

namespace ostrel {

class Preferences;

/// The eleven default quick reactions, in order.
const QStringList& defaultQuickReactions();

/// Read only here: no screen of this system writes the list.
class QuickReactionsNotifier final : public Notifier<QStringList> {
public:
    static inline const QString key = QStringLiteral("quick_reaction_emojis");
    QuickReactionsNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences);
    /// The first 11 entries that are not blank (kept untrimmed); the defaults when none is left
    /// or the text is not a JSON list.
    static QStringList parseStored(const std::optional<QString>& stored);
};

/// The eight reactions to offer first, most used first, filled up with the defaults.
class ReactionFrequencyNotifier final : public Notifier<QStringList> {
public:
    static inline const QString key = QStringLiteral("reaction_emoji_frequency");
    static constexpr int shown = 8;

    ReactionFrequencyNotifier(Ref ref, std::shared_ptr<Preferences> preferences);
    static QHash<QString, qint64> parseStored(const std::optional<QString>& stored);
    static QStringList orderedFrom(const QHash<QString, qint64>& counts);

    const QHash<QString, qint64>& counts() const { return m_counts; }
    void bump(const QString& emoji);

private:
    std::shared_ptr<Preferences> m_preferences;
    QHash<QString, qint64> m_counts;
    /// Emoji in the order they were first counted, so the stored object keeps a stable order.
    QStringList m_countOrder;
};

extern const NotifierProvider<QuickReactionsNotifier> quickReactionsProvider;
extern const NotifierProvider<ReactionFrequencyNotifier> reactionFrequencyProvider;

}  // namespace ostrel
