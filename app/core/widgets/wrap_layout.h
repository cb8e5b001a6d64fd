#pragma once

#include <QLayout>
#include <QList>

namespace ostrel {

/// Lays items out left to right in their preferred sizes, starting a new run below when the next
/// item does not fit; items are aligned to the top of their run, runs to the start (or the end).
class WrapLayout final : public QLayout {
public:
    WrapLayout(qreal spacing, qreal runSpacing, QWidget* parent = nullptr);
    ~WrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    /// Pushes each run to the right edge (rows under one's own messages end where the bubble ends).
    void setRunsAlignedToEnd(bool alignedToEnd);

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
    int m_runSpacing;
    bool m_runsAlignedToEnd = false;
};

}  // namespace ostrel
