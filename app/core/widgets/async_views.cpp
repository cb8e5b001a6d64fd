/*
 * Builds the stock page bodies as small widget trees and swaps them inside the asynchronous view.
 * Colours travel as pointers to AppPalette members, so the painting code here reads them from the
 * current palette instead of keeping a copy. AsyncValueView::setValue chooses a state and calls
 * showState, which retires the old holder and puts the new content either straight into the view's
 * layout or into a scroll area. In the second case sizeFilling ties the height of the content's
 * box to the window, once when the state appears and again on each resize of the view.
 */
#include "app/core/widgets/async_views.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kStateIconSize = 48;

/// The frame of the empty and error states: centred, 40 clear of the sides.
QVBoxLayout* stateColumn(QWidget* state, const QString& accessibleName) {
    // Callers pass the message they display, so the state as a whole is announced with the same
    // words.
    state->setAccessibleName(accessibleName);
    auto* outer = new QVBoxLayout(state);
    outer->setContentsMargins(40, 0, 40, 0);
    // This stretch and its equal below the column share the spare height, which keeps the column
    // in the vertical middle.
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    // The icon and the button centre themselves; the message takes the whole width, which a
    // centred column would shrink to a wrapped label's narrow hint.
    outer->addLayout(column);
    outer->addStretch(1);
    return column;
}

// Gives `holder` its layout; a widget can have only one, so `holder` must not have a layout yet.
QVBoxLayout* zeroMarginColumn(QWidget* holder) {
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

/// A filled circle in a palette colour holding a glyph in another.
class HeroCircle final : public QWidget {
public:
    // The 48 glyph goes in the middle of the 80 circle: (80 - 48) / 2 = 16 on both axes. No layout
    // is involved, so changing one of the three numbers means changing the others.
    HeroCircle(int codePoint, QColor AppPalette::*circle, QColor AppPalette::*icon) : m_circle(circle) {
        setFixedSize(80, 80);
        auto* glyph = new ThemedIcon(codePoint, 48, icon, this);
        glyph->move(16, 16);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The member pointer is resolved at paint time, which is why a theme change needs no more
        // than a repaint.
        painter.setBrush(ThemeContext::instance().palette().*m_circle);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor AppPalette::*m_circle;
};

/// The accent-tinted square behind an education beat's icon.
class BeatIconBox final : public QWidget {
public:
    explicit BeatIconBox(int codePoint) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(new ThemedIcon(codePoint, 20, &AppPalette::accent));
        // The box is as large as the icon and its margins ask for; with the fixed policy a taller
        // or wider row cannot stretch the tinted square.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintBoxDecoration(painter, rect(), {.color = ThemeContext::instance().palette().accentSoft, .radius = 10});
    }
};

}  // namespace

AppLoadingView::AppLoadingView(qreal size, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* spinner = new CircularProgressIndicator(size, 2, this);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    // The spinner takes a finished colour and not a palette member, so it would keep the old
    // accent after a theme change. The lambda reads the accent afresh each time it runs.
    followTheme(spinner, [spinner] { spinner->setColor(ThemeContext::instance().palette().accent); });
}

EmptyState::EmptyState(int iconCodePoint, const QString& message, const QString& actionLabel,
                       std::function<void()> onAction, QWidget* parent)
    : QWidget(parent) {
    QVBoxLayout* column = stateColumn(this, message);
    column->addWidget(new ThemedIcon(iconCodePoint, kStateIconSize, &AppPalette::textTertiary), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(makeThemedLabel(message, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, Qt::AlignCenter, true));
    // Both are needed: a label alone would give a button that does nothing, and an action alone a
    // button without words. The action is tested here before it is moved from below.
    if (!actionLabel.isEmpty() && onAction) {
        column->addSpacing(20);
        column->addWidget(AppButton::primary(actionLabel, std::move(onAction), {.size = AppButtonSize::medium}), 0,
                          Qt::AlignHCenter);
    }
}

ErrorState::ErrorState(std::function<void()> onRetry, const QString& message, int iconCodePoint, QWidget* parent)
    : QWidget(parent) {
    const AppLocalizations& texts = activeAppLocalizations();
    // Settled once, so that the label and the accessible name agree when the caller gave no
    // message.
    const QString shown = message.isEmpty() ? texts.commonLoadFailed() : message;
    QVBoxLayout* column = stateColumn(this, shown);
    column->addWidget(new ThemedIcon(iconCodePoint, kStateIconSize, &AppPalette::textTertiary), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(makeThemedLabel(shown, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, Qt::AlignCenter, true));
    // AsyncValueView passes its own onRetry on unchecked, so a view built without one arrives here
    // with an empty function and shows the error with no button.
    if (onRetry) {
        column->addSpacing(12);
        column->addWidget(AppButton::ghost(texts.commonRetry(), std::move(onRetry)), 0, Qt::AlignHCenter);
    }
}

AsyncValueViewBase::AsyncValueViewBase(bool scrollable, qreal topPadding, QWidget* parent)
    : QWidget(parent), m_scrollable(scrollable), m_topPadding(topPadding) {
    // showState reaches this column through layout(), so it has to be installed before the first
    // state is shown.
    zeroMarginColumn(this);
}

// Takes a freshly built `content` and makes it the view's one visible child, directly or within a
// scroll area. Adding it to a layout gives it a parent, so it is owned by the view's tree and goes
// when its holder is replaced.
void AsyncValueViewBase::showState(Shown shown, QWidget* content, bool fill) {
    m_shown = shown;
    // Null on the first call, and also if the holder was destroyed by someone else, since a
    // QPointer clears itself.
    if (m_holder) {
        // Often replaced from inside its own Retry button's click: taken out of the view now,
        // deleted once that click returns.
        layout()->removeWidget(m_holder);
        m_holder->hide();
        m_holder->setParent(nullptr);
        m_holder->deleteLater();
    }
    m_content = content;
    // Cleared before the early return below: after a change from a filled state to data, a resize
    // must not go on setting the height of a box that is waiting to be deleted.
    m_fillBox = nullptr;
    // Data arrives with `fill` false even in a scrollable view, so it is placed directly and
    // brings its own scrolling if it needs any.
    if (!fill || !m_scrollable) {
        m_holder = content;
        layout()->addWidget(content);
        return;
    }
    // A scrollable page keeps its stock states in a scrolling column, in a box 0.6 of the window
    // high, so the state sits in the page's upper part as the data would.
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so the message inside wraps to the page instead of
    // keeping the width of its own hint.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    QVBoxLayout* column = zeroMarginColumn(list);
    // The padding belongs to the scrolled column and not to the scroll area, so it moves with the
    // content.
    column->setContentsMargins(0, static_cast<int>(m_topPadding), 0, 0);
    auto* box = new QWidget;
    zeroMarginColumn(box)->addWidget(content);
    column->addWidget(box);
    // When the viewport is taller than the padding and the box together, the rest goes here and
    // the box stays at the top.
    column->addStretch(1);
    area->setWidget(list);
    area->viewport()->setAutoFillBackground(false);
    m_holder = area;
    m_fillBox = box;
    layout()->addWidget(area);
    // A state swapped in at an unchanged view size brings no resize event for the view, so the
    // height is set here as well.
    sizeFilling();
}

void AsyncValueViewBase::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sizeFilling();
}

// Gives the box 0.6 of the window's height, rounded down: a window 801 high gives 480. Does
// nothing while data or an unscrolled state is shown. Before the view is placed in a window,
// window() is its topmost ancestor, perhaps the view itself; later resizes compute the height
// again.
void AsyncValueViewBase::sizeFilling() {
    if (!m_fillBox) return;
    m_fillBox->setFixedHeight(static_cast<int>(0.6 * window()->height()));
}

// Defined here and only declared in the header, and the constructor taking it is private, so
// success() and failure() alone decide which icon and colours go together.
struct ResultHero::Look {
    int codePoint;
    QColor AppPalette::*circle;
    QColor AppPalette::*icon;
};

ResultHero* ResultHero::success(const QString& title, const QString& body, QWidget* parent) {
    return new ResultHero({icons::kCheckAlt, &AppPalette::successSoft, &AppPalette::success}, title, body, parent);
}

ResultHero* ResultHero::failure(const QString& title, const QString& body, QWidget* parent) {
    return new ResultHero({icons::kCloseAlt, &AppPalette::dangerTint, &AppPalette::danger}, title, body, parent);
}

ResultHero::ResultHero(const Look& look, const QString& title, const QString& body, QWidget* parent) : QWidget(parent) {
    // With a vertical Maximum the size hint is the upper limit, so spare height in the page goes
    // elsewhere and does not pull the rows apart.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    QVBoxLayout* column = zeroMarginColumn(this);
    column->addWidget(new HeroCircle(look.codePoint, look.circle, look.icon), 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(makeThemedLabel(title, AppTextStyles::titleLarge(), &AppPalette::textPrimary, Qt::AlignCenter, true));
    if (!body.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(makeThemedLabel(body, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, Qt::AlignCenter, true));
    }
}

EducationBeat::EducationBeat(int iconCodePoint, const QString& title, const QString& body, QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Held at the top, the icon stays beside the title however many lines the body wraps to.
    row->addWidget(new BeatIconBox(iconCodePoint), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(makeThemedLabel(title, AppTextStyles::bodyMedium().copyWith({.weight = 500}), &AppPalette::textPrimary,
                                      Qt::AlignLeft | Qt::AlignTop, true));
    column->addWidget(makeThemedLabel(body, AppTextStyles::bodySmall(), &AppPalette::textSecondary,
                                      Qt::AlignLeft | Qt::AlignTop, true));
    // The stretch hands the texts all the width the icon box leaves, which is the width they wrap
    // to.
    row->addLayout(column, 1);
}

EducationBlock::EducationBlock(QWidget* hero, const QString& title, const QString& subtitle,
                               const QList<QWidget*>& beats, QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    QVBoxLayout* column = zeroMarginColumn(this);
    // A null hero is left out, but the gap of 20 that follows is added in either case.
    if (hero) column->addWidget(hero, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(makeThemedLabel(title, AppTextStyles::titleMedium(), &AppPalette::textPrimary, Qt::AlignCenter, true));
    column->addSpacing(12);
    column->addWidget(makeThemedLabel(subtitle, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, Qt::AlignCenter, true));
    column->addSpacing(32);
    for (qsizetype i = 0; i < beats.size(); ++i) {
        // The gap goes before each beat except the first, so three beats have two gaps and none
        // trails at the end.
        if (i > 0) column->addSpacing(20);
        column->addWidget(beats[i]);
    }
}

AdaptiveScrollRefresh::AdaptiveScrollRefresh(QWidget* child, QWidget* parent) : QWidget(parent) {
    // A null child still gets the layout, and the widget is simply empty.
    if (child) zeroMarginColumn(this)->addWidget(child);
    else zeroMarginColumn(this);
}

// The list is returned without a parent and not yet set on the scroll area, so it belongs to the
// caller until setWidget adopts it. Its layout is already in place by then, as QScrollArea
// requires for the widget to be laid out properly.
ScrolledRows makeScrolledRows(const QMargins& margins, int spacing) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(margins);
    rows->setSpacing(spacing);
    return {scroll, list, rows};
}

}  // namespace ostrel
