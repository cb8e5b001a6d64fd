#pragma once

// The desktop emoji picker: a small card at the pointer with the emoji set (an optional
// "Frequent" row first) and, when the caller wants them, tabs for the collected stickers and the
// built-in sticker packs.
#include "app/core/text/sticker_catalog.h"

#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QStackedWidget;

namespace ostrel {

class HoverTile;

/// The emoji the picker offers, in order (82).
const QStringList& emojiPickerSet();

using EmojiStickerCallback = std::function<void(const StickerPack&, const StickerDef&)>;
/// Builds the collected-stickers grid with a column count.
using CollectedGridBuilder = std::function<QWidget*(int columns)>;

struct EmojiPickerOptions {
    /// Shown first under "Frequent", in this order; nothing when empty.
    QStringList frequentEmojis;
    /// Tapping a built-in sticker calls it and leaves the picker open.
    EmojiStickerCallback onSticker;
    CollectedGridBuilder collectedGridBuilder;
};

inline constexpr int kEmojiPickerWidth = 360;
inline constexpr int kEmojiPickerTabbedHeight = 440;

/// The picker's card: tab strip and body, or the emoji grid alone when there is nothing to tab.
class EmojiPickerCard : public QWidget {
    Q_OBJECT
public:
    EmojiPickerCard(std::function<void(const QString&)> onPick, EmojiPickerOptions options, QWidget* parent = nullptr);

    bool showsTabs() const { return m_tabs != nullptr; }
    /// The tab cells in order: emoji, collected (when given), then one per built-in pack.
    QList<HoverTile*> tabCells() const { return m_tabCells; }
    int selectedTab() const { return m_selected; }
    void selectTab(int index);
    /// The body of the selected tab.
    QWidget* currentBody() const;
    /// The card's size within `maxCard`.
    QSize cardSizeWithin(const QSize& maxCard) const;

Q_SIGNALS:
    void contentResized();

private:
    QWidget* buildBody(int index);

    std::function<void(const QString&)> m_onPick;
    EmojiPickerOptions m_options;
    QWidget* m_tabs = nullptr;
    QList<HoverTile*> m_tabCells;
    QStackedWidget* m_bodies = nullptr;
    QList<QWidget*> m_builtBodies;
    int m_selected = 0;
};

/// Opens the picker at `globalAnchor` over `context`'s window. A picked emoji closes it first and
/// then goes to `onEmoji`. Completes when the picker has closed.
QCoro::Task<void> showDesktopEmojiPicker(QWidget* context, QPointF globalAnchor, std::function<void(const QString&)> onEmoji,
                                         EmojiPickerOptions options = {});

}  // namespace ostrel
