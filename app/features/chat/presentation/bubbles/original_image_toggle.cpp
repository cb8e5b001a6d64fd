/*
 * Draws a check box by hand and turns its clicks into requests to the owner instead of state
 * changes. A click arrives in nextCheckState, which passes on the opposite of the current value;
 * the drawn state moves once the owner calls setValue. The label depends on the checked state, the
 * byte size and the language, and a change to one of them ends in refreshText, which brings the
 * stored text, the layout and the pixels back in step. sizeHint and paintEvent measure with the
 * same paddings, icon size and font, so they have to change together.
 */
#include "app/features/chat/presentation/bubbles/original_image_toggle.h"

#include "app/core/theme/theme_context.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

constexpr qreal kOriginalToggleIcon = 20;
constexpr qreal kOriginalToggleGap = 8;
constexpr QMarginsF kOriginalTogglePadding{4, 8, 4, 8};
constexpr qreal kOriginalToggleRadius = 10;

}  // namespace

OriginalImageToggle::OriginalImageToggle(bool value, std::function<void(bool)> onChanged,
                                         std::optional<qint64> byteSize, bool enabled, QWidget* parent)
    : QCheckBox(parent), m_onChanged(std::move(onChanged)), m_byteSize(byteSize) {
    // setChecked does not go through nextCheckState, so the starting value is not reported to
    // onChanged.
    setChecked(value);
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    refreshText();
}

void OriginalImageToggle::setValue(bool value) {
    setChecked(value);
    refreshText();
}

void OriginalImageToggle::setByteSize(std::optional<qint64> byteSize) {
    m_byteSize = byteSize;
    refreshText();
}

QString OriginalImageToggle::label() const {
    const AppLocalizations& texts = activeAppLocalizations();
    // An unknown size and a size of 0 both fall back to the plain label. The dereference below
    // relies on this test.
    if (isChecked() && m_byteSize.value_or(0) > 0)
        return texts.chatSendOriginalImageWithSize(formatFileSize(*m_byteSize));
    return texts.chatSendOriginalImage();
}

void OriginalImageToggle::refreshText() {
    setText(label());
    updateGeometry();
    update();
}

QSize OriginalImageToggle::sizeHint() const {
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    // Fixed parts are 4 + 20 + 8 + 4 = 36, so a label 100.3 wide gives 136.3, rounded up to 137.
    // Rounding down would leave the text box a fraction short and elide the label.
    const qreal width = kOriginalTogglePadding.left() + kOriginalToggleIcon + kOriginalToggleGap +
                        metrics.horizontalAdvance(label()) + kOriginalTogglePadding.right();
    const qreal height =
        kOriginalTogglePadding.top() + std::max(kOriginalToggleIcon, metrics.height()) + kOriginalTogglePadding.bottom();
    return {int(std::ceil(width)), int(std::ceil(height))};
}

// Replaces the flip QCheckBox would do itself; without a callback a click changes nothing.
// setValue does not come back through here, so the owner may call it from inside the callback
// without a loop.
void OriginalImageToggle::nextCheckState() {
    // The owner decides: the shown value changes when it sets the new one.
    if (m_onChanged) m_onChanged(!isChecked());
}

void OriginalImageToggle::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hover flag is also kept while the box is disabled, so the enabled state is tested here.
    if (m_hovered && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.inkHover);
        painter.drawRoundedRect(QRectF(rect()), kOriginalToggleRadius, kOriginalToggleRadius);
    }
    const QRectF content = QRectF(rect()).marginsRemoved(kOriginalTogglePadding);
    const QRectF icon(content.left(), content.center().y() - kOriginalToggleIcon / 2, kOriginalToggleIcon,
                      kOriginalToggleIcon);
    AppIcons::paint(painter, icon, isChecked() ? icons::kCheckBox : icons::kCheckBoxOutlineBlank,
                    isChecked() && isEnabled() ? palette.accent : palette.textTertiary);
    const QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    painter.setFont(font);
    painter.setPen(isEnabled() ? palette.textPrimary : palette.textTertiary);
    // Below 36 pixels no room is left for text: at a width of 30 the sum is 26 - 24 - 8 = -6, and
    // the clamp turns it into an empty box.
    const QRectF textBox(icon.right() + kOriginalToggleGap, content.top(),
                         std::max<qreal>(0, content.right() - icon.right() - kOriginalToggleGap), content.height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(label(), Qt::ElideRight, textBox.width()));
}

void OriginalImageToggle::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QCheckBox::enterEvent(event);
}

void OriginalImageToggle::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QCheckBox::leaveEvent(event);
}

void OriginalImageToggle::changeEvent(QEvent* event) {
    QCheckBox::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) refreshText();
}

void OriginalImageToggle::showEvent(QShowEvent* event) {
    // The language may have changed while hidden; the accessible text follows the label drawn.
    refreshText();
    QCheckBox::showEvent(event);
}

}  // namespace ostrel
