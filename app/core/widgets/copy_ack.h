#pragma once

// Copying, confirmed in place: a copy glyph that turns into a check for a moment, a floating check
// next to any anchor, and copy steps that survive a briefly busy clipboard, also for text selected
// across the rows of a list.
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVariantAnimation;

namespace ostrel {

class ProviderContainer;

/// One acknowledgement: 180 ms in, 800 ms held, 250 ms out.
inline constexpr std::chrono::milliseconds kAckIn{180};
inline constexpr std::chrono::milliseconds kAckHold{800};
inline constexpr std::chrono::milliseconds kAckOut{250};
inline constexpr std::chrono::milliseconds kAckCycle = kAckIn + kAckHold + kAckOut;
/// The pause before the one retry of a failed clipboard write.
inline constexpr std::chrono::milliseconds kClipboardRetryDelay{120};

/// Where copied text goes. The platform clipboard reports no error of its own, so a write counts
/// as failed when the clipboard does not read it back.
class TextClipboard {
public:
    virtual ~TextClipboard() = default;
    /// Whether the text reached the clipboard.
    virtual bool writeText(const QString& text) = 0;
};

/// The system clipboard by default; tests put a fake in.
extern const Provider<std::shared_ptr<TextClipboard>> textClipboardProvider;

/// Writes `text` to the clipboard; after a failure waits 120 ms and writes once more; after a second
/// failure shows the busy snack in `context`'s window (while it lives). True when the text arrived.
QCoro::Task<bool> copyTextResiliently(ProviderContainer& container, QPointer<QWidget> context, QString text);

/// Swaps its content for a copied look for one acknowledgement cycle. The builder makes the content
/// for the copied flag and gets the trigger; a caller copies its text, then triggers. Another trigger
/// inside the cycle starts the full cycle again.
class AckSwap : public QWidget {
    Q_OBJECT

public:
    using Builder = std::function<QWidget*(bool copied, std::function<void()> trigger)>;

    AckSwap(Scheduler& scheduler, Builder builder, QWidget* parent = nullptr);

    bool copied() const { return m_copied; }
    void trigger();
    QWidget* content() const { return m_content; }

private:
    void rebuild();

    Scheduler& m_scheduler;
    Builder m_builder;
    bool m_copied = false;
    QWidget* m_content = nullptr;
    ScopedTimer m_reset;
};

/// The copy icon, or the check in the success colour once copied. Without a colour the copy icon
/// is in tertiary text.
class CopyAckGlyph : public QWidget {
    Q_OBJECT

public:
    CopyAckGlyph(bool copied, qreal size, std::optional<QColor> colour = std::nullopt, QWidget* parent = nullptr);
    bool copied() const { return m_copied; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_copied;
    qreal m_size;
    std::optional<QColor> m_colour;
};

/// Where the floating check goes in an overlay `overlayWidth` wide: right of the anchor, or left of
/// it when it would come within 8 of the overlay's right edge.
QRectF anchorCheckRect(const QRectF& anchorInOverlay, qreal overlayWidth);

/// Pops a green check next to `anchor` in its window, gone by itself after one cycle (at the latest
/// 1450 ms later). Nothing happens when the anchor is not shown. Returns the check, or null.
QWidget* showInAnchorCheck(QWidget* anchor, Scheduler& scheduler);

class SelectableTextRow;

/// Text selectable across every SelectableTextRow inside it, list rows included: a drag that starts
/// in one row's text extends over the following rows. The ends are held as (row key, character), and
/// each row's text is remembered, so a row that scrolls out and is rebuilt keeps its part. The copy
/// key and the context menu's Copy go through copyTextResiliently.
class ResilientSelectionArea : public QWidget {
    Q_OBJECT

public:
    struct End {
        QString key;
        int position = 0;
        friend bool operator==(const End&, const End&) = default;
    };
    using SelectionChanged = std::function<void(const std::optional<QString>& text)>;

    ResilientSelectionArea(ProviderContainer& container, QWidget* child, SelectionChanged onSelectionChanged = {},
                           QWidget* parent = nullptr);
    ~ResilientSelectionArea() override;

    /// The selected plain text in row order; none when nothing is selected.
    std::optional<QString> selectedText() const { return m_selected; }
    /// Copies the selection (nothing when it is empty). Whether something reached the clipboard.
    QCoro::Task<bool> copySelection();
    void clearSelection();

    /// The part of the row `key` that is selected, as [start, end) characters; none when none.
    std::optional<std::pair<int, int>> selectedRange(const QString& key) const;

    /// Called by the rows.
    void rowBound(SelectableTextRow* row);
    void rowGone(SelectableTextRow* row);
    void beginSelection(const End& end);
    void extendSelection(const QPointF& globalPosition);
    void openContextMenu(const QPointF& globalPosition);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct RowRecord {
        int ordinal = 0;
        QString text;
    };
    /// The ends in row order: (first, last).
    std::optional<std::pair<End, End>> ordered() const;
    void selectionChanged();
    void repaintRows();

    ProviderContainer& m_container;
    SelectionChanged m_onSelectionChanged;
    QHash<QString, RowRecord> m_records;
    QSet<SelectableTextRow*> m_live;
    std::optional<End> m_anchor;
    std::optional<End> m_focus;
    std::optional<QString> m_selected;
};

/// A row's plain text, wrapped, selectable inside the ResilientSelectionArea around it. `key` names
/// the row across rebuilds; `ordinal` orders it among the area's rows (a list row passes its index).
class SelectableTextRow : public QWidget {
    Q_OBJECT

public:
    explicit SelectableTextRow(QWidget* parent = nullptr);
    ~SelectableTextRow() override;

    void setContent(const QString& key, int ordinal, const QString& text);
    QString key() const { return m_key; }
    int ordinal() const { return m_ordinal; }
    QString text() const { return m_text; }
    /// The character at `localPosition` (clamped to the text).
    int positionAt(const QPointF& localPosition) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class ResilientSelectionArea;
    ResilientSelectionArea* area();

    QString m_key;
    int m_ordinal = 0;
    QString m_text;
    QPointer<ResilientSelectionArea> m_area;
};

}  // namespace ostrel
