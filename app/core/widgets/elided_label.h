#pragma once

#include "app/framework/widgets/painted_text.h"

#include <QColor>
#include <QWidget>

namespace ostrel {

/// One line of text cut with an ellipsis when it does not fit. It shrinks below its text width,
/// unlike QLabel, so rows with long names keep their trailing widgets in view.
class ElidedLabel final : public QWidget, public PaintedText {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    QString paintedText() const override { return m_text; }
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    /// The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace ostrel
