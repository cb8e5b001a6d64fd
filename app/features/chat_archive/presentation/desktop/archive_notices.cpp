/*
 * Supplies the visual parts of the archive pages: the select-all row, progress block, done header,
 * file chip and callouts, plus the helper that swaps a page's body. The small painted widgets read
 * the palette each time they paint, and the labels set font and colour in a theme callback, so
 * neither keeps colours of its own. The row only reports taps; the page works out the coverage
 * with selectionCoverage() and hands it back through setCoverage(). The other widgets take their
 * content in the constructor, so a change of content means building a new one.
 */
#include "app/features/chat_archive/presentation/desktop/archive_notices.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/l10n/app_localizations.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Fetched anew on each call and not stored, so that a repaint after a theme change gets the new
// colours.
AppPalette archivePalette() { return ThemeContext::instance().palette(); }

// For text that must stay on one line, such as file names. The colour goes through setColor()
// here, where wrapped() uses the label's palette. The style is captured by reference and must
// outlive the label; a weight of 0 leaves the style's weight alone.
ElidedLabel* elided(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, int weight = 0) {
    auto* label = new ElidedLabel(text);
    followTheme(label, [label, &style, role, weight] {
        QFont font = ThemeContext::instance().font(style);
        if (weight) font.setWeight(QFont::Weight(weight));
        label->setFont(font);
        label->setColor(archivePalette().*role);
    });
    return label;
}

// For text that may take several lines; callers that want a single line turn the wrapping off
// again afterwards.
QLabel* wrapped(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, int weight = 0) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    followTheme(label, [label, &style, role, weight] {
        QFont font = ThemeContext::instance().font(style);
        if (weight) font.setWeight(QFont::Weight(weight));
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, archivePalette().*role);
        label->setPalette(colours);
    });
    return label;
}

/// A glyph of `size` in a palette colour, following the theme.
class IconGlyph final : public QWidget {
public:
    // The colour is kept as a pointer to a palette member rather than as a QColor, so each paint
    // resolves it against the current palette.
    IconGlyph(int codePoint, int size, QColor AppPalette::*role, QWidget* parent = nullptr)
        : QWidget(parent), m_codePoint(codePoint), m_role(role) {
        setFixedSize(size, size);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The device pixel ratio is passed along so that the glyph can be rendered for the screen
        // it is on and stay sharp when scaled.
        painter.drawPixmap(rect(), AppIcons::pixmap(m_codePoint, width(), archivePalette().*m_role, devicePixelRatioF()));
    }

private:
    int m_codePoint;
    QColor AppPalette::*m_role;
};

/// The done header's disc: a soft success circle holding the check.
class DoneDisc final : public QWidget {
public:
    explicit DoneDisc(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(52, 52);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the painter's default pen would draw an outline around the disc.
        painter.setPen(Qt::NoPen);
        painter.setBrush(archivePalette().successSoft);
        painter.drawEllipse(QRectF(rect()));
        // The check is drawn with the disc, centred on it.
        constexpr int kGlyph = 24;
        // With a disc of 52 and a glyph of 24 the offset is (52 - 24) / 2 = 14 on both axes.
        const QRect glyph((width() - kGlyph) / 2, (height() - kGlyph) / 2, kGlyph, kGlyph);
        painter.drawPixmap(glyph, AppIcons::pixmap(icons::kCheck, kGlyph, archivePalette().success, devicePixelRatioF()));
    }
};

/// The select-all row's check: a ring for none, an accent disc with a dash for some, with a check
/// for all.
class CoverageCheck final : public QWidget {
public:
    explicit CoverageCheck(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(20, 20);
        repaintOnThemeChange(this);
    }
    // A plain field, so writing it repaints nothing; SelectAllRow::setCoverage() calls update()
    // after setting it.
    SelectionCoverage coverage = SelectionCoverage::none;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the ring's pen. The box runs from 1 to 19, and half of the 1.5
        // wide pen reaches 0.75 further out, to 0.25 and 19.75, so the ring is not cut off at the
        // edge of the widget.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (coverage == SelectionCoverage::none) {
            painter.setPen(QPen(archivePalette().textTertiary, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(archivePalette().accent);
        painter.drawEllipse(box);
        if (coverage == SelectionCoverage::all) {
            // Insetting the 18 wide box by 3 on each side leaves 12 by 12 for the check.
            AppIcons::paint(painter, box.adjusted(3, 3, -3, -3), icons::kCheck, archivePalette().onAccent);
        } else {
            painter.setPen(QPen(archivePalette().onAccent, 2, Qt::SolidLine, Qt::RoundCap));
            // The coordinates assume the fixed size of 20: y is 10, the middle, and x runs from 6
            // to 14, 6 away from either side. They have to change along with that size.
            painter.drawLine(QPointF(6, 10), QPointF(14, 10));
        }
    }
};

}  // namespace

// 0 of 5 is none, 3 of 5 is some and 5 of 5 is all. The test for zero comes first so that an empty
// list, 0 of 0, gives none and not all. A selection larger than the list still counts as all.
SelectionCoverage selectionCoverage(qsizetype selected, qsizetype listed) {
    if (selected <= 0) return SelectionCoverage::none;
    return selected >= listed ? SelectionCoverage::all : SelectionCoverage::some;
}

// The row starts with coverage none in its check; the owner has to call setCoverage() to show
// anything else.
SelectAllRow::SelectAllRow(const QString& title, const QString& count, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("archiveSelectAllRow"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    QLabel* heading = wrapped(title, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, 500);
    // Turned off so that the title and the count each stay on one line in the row.
    heading->setWordWrap(false);
    row->addWidget(heading);
    QLabel* number = wrapped(count, AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    number->setWordWrap(false);
    number->setObjectName(QStringLiteral("archiveSelectAllCount"));
    row->addWidget(number);
    row->addStretch(1);
    // CoverageCheck is local to this file, so the member is held as a plain widget and
    // setCoverage() casts it back.
    m_check = new CoverageCheck;
    row->addWidget(m_check);
}

// The cast is unchecked and holds only as long as the constructor puts a CoverageCheck into
// m_check. The row does not change its own coverage on a tap; it waits for the owner to call this.
void SelectAllRow::setCoverage(SelectionCoverage coverage) {
    m_coverage = coverage;
    static_cast<CoverageCheck*>(m_check)->coverage = coverage;
    m_check->update();
}

// Acts on release and only inside the row, so dragging off before letting go cancels the tap. An
// empty callback is allowed and makes the row do nothing.
void SelectAllRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

// The value is fixed at construction, as no setter is used here; the import page builds a new
// block for each step. A missing detail adds neither its line nor the spacing above it.
ArchiveProgressBlock::ArchiveProgressBlock(std::optional<double> value, const QString& label, const QString& counter,
                                           const std::optional<QString>& detail, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("archiveProgressBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    ElidedLabel* title = elided(label, AppTextStyles::bodyMedium(), &AppPalette::textPrimary);
    title->setObjectName(QStringLiteral("archiveProgressLabel"));
    // The stretch gives the label all the spare width, while the counter keeps to what it needs at
    // the right.
    top->addWidget(title, 1);
    ElidedLabel* count = elided(counter, AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    count->setObjectName(QStringLiteral("archiveProgressCounter"));
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(count, 0);
    column->addLayout(top);
    column->addSpacing(8);
    m_bar = new LinearProgressIndicator(4);
    m_bar->setRadius(8);
    // Clamped to the range 0 to 1, so 1.2 shows a full bar. No value is passed on as no value
    // instead of 0, which keeps unknown progress apart from a task that has just begun.
    m_bar->setValue(value ? std::optional<qreal>(qBound(0.0, *value, 1.0)) : std::nullopt);
    // The callback captures the bar itself, so it does not reach through the block to find it.
    followTheme(m_bar, [bar = m_bar] { bar->setColors(archivePalette().surfaceMuted, archivePalette().accent); });
    column->addWidget(m_bar);
    if (detail) {
        column->addSpacing(4);
        ElidedLabel* line = elided(*detail, AppTextStyles::bodySmall(), &AppPalette::textSecondary);
        line->setObjectName(QStringLiteral("archiveProgressDetail"));
        column->addWidget(line);
    }
}

// The disc is added with a centre alignment because of its fixed size, while the two labels span
// the full width and centre their text, which also keeps wrapped lines centred.
ArchiveDoneHeader::ArchiveDoneHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("archiveDoneHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DoneDisc, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    QLabel* heading = wrapped(title, AppTextStyles::titleMedium(), &AppPalette::textPrimary);
    heading->setAlignment(Qt::AlignHCenter);
    heading->setObjectName(QStringLiteral("archiveDoneTitle"));
    column->addWidget(heading);
    column->addSpacing(4);
    QLabel* summary = wrapped(subtitle, AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
    summary->setAlignment(Qt::AlignHCenter);
    summary->setObjectName(QStringLiteral("archiveDoneSubtitle"));
    column->addWidget(summary);
}

// Only the last part of the path is shown, so "exports/chats.zip" reads "chats.zip". Without a
// subtitle the name stands alone and no empty line is left below it.
ArchiveFileChip::ArchiveFileChip(const QString& path, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("archiveFileChip"));
    repaintOnThemeChange(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(new IconGlyph(icons::kDescription, 24, &AppPalette::textSecondary), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    ElidedLabel* name = elided(QFileInfo(path).fileName(), AppTextStyles::bodyMedium(), &AppPalette::textPrimary);
    name->setObjectName(QStringLiteral("archiveFileName"));
    text->addWidget(name);
    if (subtitle) {
        ElidedLabel* line = elided(*subtitle, AppTextStyles::labelSmall(), &AppPalette::textSecondary);
        line->setObjectName(QStringLiteral("archiveFileSubtitle"));
        text->addWidget(line);
    }
    // The text column takes the remaining width, which is what the elided labels are cut to.
    row->addLayout(text, 1);
}

void ArchiveFileChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(archivePalette().border, 0.5));
    painter.setBrush(archivePalette().card);
    // The inset of 0.25 is half the width of the border pen, so the whole line falls inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
}

// The tone decides the object name, the icon and its colour here, and the background in
// paintEvent(). It is set once, so a callout cannot change its tone later.
ArchiveCallout::ArchiveCallout(ArchiveCalloutTone tone, const QString& title, const QString& body, QWidget* parent)
    : QWidget(parent), m_tone(tone) {
    setObjectName(tone == ArchiveCalloutTone::danger ? QStringLiteral("archiveBlockedNotice")
                                                     : QStringLiteral("archiveMediaExpiredNotice"));
    repaintOnThemeChange(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    QColor AppPalette::*iconRole = tone == ArchiveCalloutTone::danger ? &AppPalette::danger : &AppPalette::warning;
    // Aligned to the top so that the icon stays beside the title when the body wraps over several
    // lines.
    row->addWidget(new IconGlyph(tone == ArchiveCalloutTone::danger ? icons::kErrorOutline : icons::kWarningAmber, 16, iconRole), 0,
                   Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    QLabel* heading = wrapped(title, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, 600);
    heading->setObjectName(QStringLiteral("archiveCalloutTitle"));
    text->addWidget(heading);
    QLabel* line = wrapped(body, AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    line->setObjectName(QStringLiteral("archiveCalloutBody"));
    text->addWidget(line);
    row->addLayout(text, 1);
}

// There is no border, so the shape can fill the whole rectangle without an inset.
void ArchiveCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_tone == ArchiveCalloutTone::danger ? archivePalette().dangerSoft : archivePalette().warningSoft);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

ArchiveMediaExpiredNotice::ArchiveMediaExpiredNotice(qint64 count, QWidget* parent)
    : ArchiveCallout(ArchiveCalloutTone::caution, activeAppLocalizations().archiveMediaExpiredTitle(count),
                     activeAppLocalizations().archiveMediaExpiredBody(), parent) {}

// Swaps the two widgets of a page and updates the caller's pointers, which are passed by
// reference. The content must not be null; the footer may be, and then the footer pointer ends up
// null as well.
void replaceArchivePageBody(QVBoxLayout* column, QPointer<QWidget>& content, QPointer<QWidget>& footer,
                            QWidget* newContent, QWidget* newFooter) {
    // The swap can be set off by a click on a button inside the old body, so deleting at once
    // could destroy a widget that is still handling its event. deleteLater() waits for the event
    // loop, and hiding takes the old widget out of the layout until then, so old and new never
    // share the column.
    for (QPointer<QWidget>* old : {&content, &footer}) {
        if (*old) {
            (*old)->hide();
            (*old)->deleteLater();
        }
    }
    // Assigned only after the loop, since the loop would otherwise retire the new widgets.
    content = newContent;
    footer = newFooter;
    // The stretch lets the content take the free height and keeps the footer at the bottom.
    column->addWidget(newContent, 1);
    if (newFooter) column->addWidget(newFooter);
}

}  // namespace ostrel
