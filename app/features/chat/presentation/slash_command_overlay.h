#pragma once

// The slash picker's list: slash-named quick phrases and recently sent commands, pinned first.
#include "app/features/chat/logic/slash_candidates.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointF>
#include <functional>

namespace ostrel {

class ComposerPickerCard;
class ComposerPickerRow;
class ProviderContainer;

/// The candidates for `query` from the signed-in user's phrases, recents and pins (loading them
/// first when needed).
QList<SlashCandidate> slashCandidatesFor(ProviderContainer& container, const QString& query);

/// What a pick writes: the phrase's content when it has one, else the command.
QString slashPickText(const SlashCandidate& candidate);

class SlashCommandOverlay : public ConsumerWidget {
    Q_OBJECT
public:
    static constexpr int kRowExtent = 36;

    SlashCommandOverlay(ProviderContainer& container, std::function<void(const QString& text)> onPick,
                        std::function<void(const QString& command, QPointF globalPosition)> onMenu, QWidget* parent = nullptr);

    void setQuery(const QString& query);
    const QList<SlashCandidate>& candidates() const { return m_candidates; }
    int highlighted() const { return m_highlighted; }
    void moveHighlight(int delta);
    bool pickHighlighted();
    QList<ComposerPickerRow*> rows() const { return m_rows; }

Q_SIGNALS:
    void contentChanged();

protected:
    void render() override;

private:
    void applyHighlight();

    std::function<void(const QString&)> m_onPick;
    std::function<void(const QString&, QPointF)> m_onMenu;
    QString m_query;
    QList<SlashCandidate> m_candidates;
    QString m_key;
    bool m_keyKnown = false;
    int m_highlighted = -1;
    ComposerPickerCard* m_card;
    QList<ComposerPickerRow*> m_rows;
};

}  // namespace ostrel
