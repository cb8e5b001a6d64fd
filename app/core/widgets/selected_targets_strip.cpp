/*
 * Shows the picked entries as a sideways-scrolling row of avatar chips, each of which asks for its
 * entry's removal when clicked. The strip does not change the selection itself: a click passes the
 * id to onRemove, and the row changes only when setEntries is called with a new list, which
 * rebuilds the chips. The layout is the one record of what is shown; chips and shownIds read it
 * back in order. With no entries the strip is hidden.
 */
#include "app/core/widgets/selected_targets_strip.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/theme_follow.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace ostrel {

namespace {

constexpr qreal kStripRemoveBadgeSize = 12;

}  // namespace

SelectedTargetChip::SelectedTargetChip(ProviderContainer& container, const PickerEntry& entry, QWidget* parent)
    : QAbstractButton(parent), m_id(entry.id) {
    setObjectName(QStringLiteral("selectedTargetChip"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(activeAppLocalizations().pickerRemoveTarget(entry.name));
    setToolTip(accessibleName());
    auto* avatar = new PickerEntryAvatar(container, entry, kAvatarSize, this);
    avatar->move(kPadding, kPadding);
    // The chip takes the clicks; the avatar only shows.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
}

// Must agree with where the constructor puts the avatar: kPadding in from the left and top, with
// the same margin left over on the right and bottom. The Fixed size policy makes this the chip's
// actual size.
QSize SelectedTargetChip::sizeHint() const { return {kAvatarSize + 2 * kPadding, kAvatarSize + 2 * kPadding}; }

void SelectedTargetChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    // Centred on the avatar's top right corner, kept inside the chip.
    const QRectF badge(kPadding + kAvatarSize - kStripRemoveBadgeSize + 2, kPadding - 4, kStripRemoveBadgeSize, kStripRemoveBadgeSize);
    painter.setPen(QPen(palette.divider, 1.5));
    painter.setBrush(palette.surface);
    // The inset of 0.75 is half the 1.5 pen, which keeps the whole outline inside the 12 by 12
    // badge.
    painter.drawEllipse(badge.adjusted(0.75, 0.75, -0.75, -0.75));
    AppIcons::paint(painter, QRectF(badge.center() - QPointF(4, 4), QSizeF(8, 8)), icons::kClose,
                    palette.textSecondary);
}

SelectedTargetsStrip::SelectedTargetsStrip(ProviderContainer& container, std::function<void(const QString&)> onRemove,
                                           QWidget* parent)
    : QScrollArea(parent), m_container(container), m_onRemove(std::move(onRemove)) {
    setObjectName(QStringLiteral("selectedTargetsStrip"));
    setFrameShape(QFrame::NoFrame);
    // Lets the row fill the viewport while the chips fit and grow past it once they need more,
    // which is when there is something to scroll.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    m_row = new QWidget;
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(10, 0, 10, 0);
    m_layout->setSpacing(0);
    // The stretch takes the spare width, which keeps the chips at the left. It has to remain the
    // last item, as setEntries inserts relative to it.
    m_layout->addStretch(1);
    setWidget(m_row);
    followTheme(this, [this] {
        const AppPalette palette = ThemeContext::instance().palette();
        for (QWidget* surface : {static_cast<QWidget*>(viewport()), m_row}) {
            surface->setAutoFillBackground(true);
            QPalette own = surface->palette();
            own.setColor(QPalette::Window, palette.surface);
            surface->setPalette(own);
        }
    });
    hide();
}

void SelectedTargetsStrip::setEntries(const QList<PickerEntry>& entries) {
    // A chip may be the one whose click led here.
    for (SelectedTargetChip* chip : chips()) {
        // Leaving the layout takes effect at once, so chips() no longer finds the old chip, while
        // deleteLater keeps the object alive until its click handler has returned. The loop walks
        // a list that chips() has already copied out, so changing the layout meanwhile does not
        // upset it.
        m_layout->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    for (const PickerEntry& entry : entries) {
        auto* chip = new SelectedTargetChip(m_container, entry, m_row);
        // Copied for the lambda, since `entry` refers into the caller's list, which may be gone by
        // the time of a click.
        const QString id = entry.id;
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            if (m_onRemove) m_onRemove(id);
        });
        // Inserts just before the trailing stretch: with two chips the count is 3, so the new one
        // goes in at index 2 and the stretch moves to 3. This keeps the chips in the order of
        // `entries`.
        m_layout->insertWidget(m_layout->count() - 1, chip, 0, Qt::AlignVCenter);
    }
    setVisible(!entries.isEmpty());
    if (!entries.isEmpty()) horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

void SelectedTargetsStrip::wheelEvent(QWheelEvent* event) {
    // The strip scrolls sideways only; a plain wheel moves it too.
    const QPoint delta = event->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    // A usual wheel notch of 120 moves the row by 60 pixels. Subtracting makes a turn downwards, a
    // negative delta, scroll towards the end, and the scroll bar clamps the value at both ends.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
    // Accepted even at either end of the row, so the wheel does not go on to scroll a parent.
    event->accept();
}

QStringList SelectedTargetsStrip::shownIds() const {
    QStringList ids;
    for (const SelectedTargetChip* chip : chips()) ids.append(chip->entryId());
    return ids;
}

QList<SelectedTargetChip*> SelectedTargetsStrip::chips() const {
    QList<SelectedTargetChip*> ordered;
    for (int i = 0; i < m_layout->count(); ++i) {
        // The stretch is a layout item without a widget; the cast of its null pointer yields null,
        // so it is skipped.
        if (auto* chip = qobject_cast<SelectedTargetChip*>(m_layout->itemAt(i)->widget())) ordered.append(chip);
    }
    return ordered;
}

}  // namespace ostrel
