#pragma once

// The mention picker's list: the chat's members (pinned first) filtered by the typed query, with
// the all-members entry on top when the query fits it.
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <functional>

namespace ostrel {

class ComposerPickerCard;
class ComposerPickerRow;

/// One entry of the list: who is mentioned and the name written after "@".
struct MentionEntry {
    QString userId;
    QString display;
    friend bool operator==(const MentionEntry&, const MentionEntry&) = default;
};

/// Whether the all-members entry stays for `query`: an empty query, the label containing it, the
/// Chinese "everyone" containing it, or "all" starting with it (case-insensitive).
bool mentionQueryMatchesAll(const QString& query, const QString& label);

class MentionMemberOverlay : public ConsumerWidget {
    Q_OBJECT
public:
    /// The row height the highlight scrolls by.
    static constexpr int kRowExtent = 41;

    MentionMemberOverlay(ProviderContainer& container, QString chatId, QString selfUserId,
                         std::function<void(const QString& userId, const QString& display)> onPick,
                         std::function<void(const QString& userId, QPointF globalPosition)> onMenu, QWidget* parent = nullptr);

    void setQuery(const QString& query);
    const QString& query() const { return m_query; }
    /// The entries shown now, in order.
    const QList<MentionEntry>& entries() const { return m_entries; }
    int highlighted() const { return m_highlighted; }
    void moveHighlight(int delta);
    /// Picks the highlighted entry; false when nothing is highlighted.
    bool pickHighlighted();
    QList<ComposerPickerRow*> rows() const { return m_rows; }
    ComposerPickerCard* card() const { return m_card; }

Q_SIGNALS:
    void contentChanged();

protected:
    void render() override;

private:
    void applyHighlight();

    QString m_chatId;
    QString m_selfUserId;
    std::function<void(const QString&, const QString&)> m_onPick;
    std::function<void(const QString&, QPointF)> m_onMenu;
    QString m_query;
    QList<MentionEntry> m_entries;
    QString m_entriesKey;
    bool m_keyKnown = false;
    int m_highlighted = -1;
    ComposerPickerCard* m_card;
    QList<ComposerPickerRow*> m_rows;
};

}  // namespace ostrel
