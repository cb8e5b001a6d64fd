#pragma once

// Text and icons that keep their palette role and text style across theme, brightness and text
// scale changes: the building blocks of the kit's stock bodies.
#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_text_styles.h"

#include <QWidget>

class QLabel;

namespace ostrel {

/// A label drawn in `style` and the palette colour `role`, updated whenever the theme changes.
QLabel* makeThemedLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role,
                        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter, bool wrap = false,
                        QWidget* parent = nullptr);

/// One glyph of the app's icon set, `size` square, in a palette colour.
class ThemedIcon final : public QWidget {
    Q_OBJECT

public:
    ThemedIcon(int codePoint, int size, QColor AppPalette::*role, QWidget* parent = nullptr);

    int codePoint() const { return m_codePoint; }
    QColor color() const;
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_codePoint;
    int m_size;
    QColor AppPalette::*m_role;
};

/// The hairline between the rows of a list or card: 0.5 thick in the divider colour, from `indent`
/// to the right edge.
class ThemedDivider final : public QWidget {
    Q_OBJECT

public:
    explicit ThemedDivider(int indent = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_indent;
};

}  // namespace ostrel
