#pragma once

#include <QColor>
#include <QWidget>

namespace ostrel {

struct AppPalette;

/// The 1-pixel line between the rows of a group page's card, starting `indent` from the left on
/// `background` so the indent reads as part of the card.
class GroupListDivider final : public QWidget {
    Q_OBJECT

public:
    explicit GroupListDivider(int indent, QColor AppPalette::*background, QWidget* parent = nullptr);
    int indent() const { return m_indent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_indent;
};

}  // namespace ostrel
