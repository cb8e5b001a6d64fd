/*
 * Turns a list of actions into a row of square icon buttons and thin dividers. The toolbar's
 * constructor picks one of two layouts by variant and fills both through the same row builder,
 * which also records the buttons in order. A button takes its callback, size and icon once, at
 * construction, while colours are read from the theme at each paint.
 */
#include "app/core/widgets/markdown/editor_toolbar.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace ostrel {
namespace {

constexpr int kEditorIconSize = 20;

class EditorToolbarDivider final : public QWidget {
public:
    EditorToolbarDivider() {
        // The line is half a pixel wide and starts at 4, which leaves about four pixels of space
        // on either side.
        setFixedSize(9, 20);
        setObjectName(QStringLiteral("editorToolbarDivider"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRectF(4, 0, 0.5, height()), ThemeContext::instance().palette().divider);
    }
};

}  // namespace

EditorToolbarButton::EditorToolbarButton(const EditorAction& action, EditorToolbarVariant variant, QWidget* parent)
    : KitIconButton(action.onTap, variant == EditorToolbarVariant::inlined ? action.label : QString(), parent),
      m_icon(action.icon),
      m_side(variant == EditorToolbarVariant::inlined ? 32 : 40) {
    setFixedSize(m_side, m_side);
    // The floating variant hands the base class an empty label, so the name for screen readers is
    // set here for both.
    setAccessibleName(action.label);
    setEnabled(bool(action.onTap));
    if (!action.onTap) setCursor(Qt::ArrowCursor);
}

QColor EditorToolbarButton::iconColor() const {
    const AppPalette palette = ThemeContext::instance().palette();
    // Follows the enabled state at the time of painting, not the callback.
    return isEnabled() ? palette.textPrimary : palette.textTertiary;
}

void EditorToolbarButton::paintFace(QPainter& painter, const QRectF& face) {
    // Centres the glyph: a face of 40 leaves 10 on each side, a face of 32 leaves 6.
    const QRectF glyph(face.center().x() - kEditorIconSize / 2.0, face.center().y() - kEditorIconSize / 2.0,
                       kEditorIconSize, kEditorIconSize);
    AppIcons::paint(painter, glyph, m_icon, iconColor());
}

EditorToolbar::EditorToolbar(const QList<EditorAction>& actions, EditorToolbarVariant variant,
                             std::optional<EditorAction> trailing, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    if (variant == EditorToolbarVariant::inlined) {
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addWidget(buildRow(actions, variant));
        layout->addStretch(1);
        // Returns before the strip and the trailing button are made, so both pointers keep their
        // null default.
        return;
    }
    layout->setContentsMargins(12, 8, 12, 8);
    m_strip = new QScrollArea;
    m_strip->setFrameShape(QFrame::NoFrame);
    // A row narrower than the viewport is stretched to it; a wider one keeps its minimum width and
    // scrolls.
    m_strip->setWidgetResizable(true);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->viewport()->setAutoFillBackground(false);
    QWidget* row = buildRow(actions, variant);
    row->layout()->setContentsMargins(4, 0, 4, 0);
    // The scroll area takes ownership of the row.
    m_strip->setWidget(row);
    m_strip->setFixedHeight(40);
    m_strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_strip, 1);
    if (trailing) {
        layout->addSpacing(8);
        m_trailing = new EditorToolbarButton(*trailing, variant);
        layout->addWidget(m_trailing);
    }
}

QWidget* EditorToolbar::buildRow(const QList<EditorAction>& actions, EditorToolbarVariant variant) {
    // Has no parent yet: the caller must put it into a layout or the scroll area, which then owns
    // it.
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const EditorAction& action : actions) {
        if (action.isDivider) {
            layout->addWidget(new EditorToolbarDivider, 0, Qt::AlignVCenter);
            continue;
        }
        auto* button = new EditorToolbarButton(action, variant);
        m_buttons.append(button);
        layout->addWidget(button);
    }
    // Takes up the spare width, so the buttons stay packed together at the start.
    layout->addStretch(1);
    return row;
}

}  // namespace ostrel
