/*
 * Runs the page around the crop view from three pieces of state, the zoom, a running crop and a
 * running rotation, which sync() carries over to the rotate button, the zoom chip and Done. Crop
 * and rotation exclude each other, and both finish later: a crop comes back through the view's
 * onCropped callback and closes the page or, on failure, frees it for another try, while a
 * rotation runs in a coroutine that hands new bytes to the view. The constructor builds the view
 * and the bottom bar; the first show adds Done and, outside a sheet, the app bar.
 */
#include "app/core/widgets/image_cropper_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/avatar_transforms.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/image_crop_view.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

/// The rotate control: the icon at 24, or a small spinner while a rotation runs.
class CropperRotateButton final : public QAbstractButton {
public:
    explicit CropperRotateButton(QWidget* parent) : QAbstractButton(parent), m_spinner(new CircularProgressIndicator(22, 2, this)) {
        setObjectName(QStringLiteral("cropperRotate"));
        setFixedSize(48, 48);
        setCursor(Qt::PointingHandCursor);
        setToolTip(activeAppLocalizations().avatarCropperRotate());
        setAccessibleName(toolTip());
        m_spinner->setColor(KitColors::cropperSpinner());
        m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
        m_spinner->hide();
    }
    void setRotating(bool rotating) {
        setEnabled(!rotating);
        m_spinner->setVisible(rotating);
        // The button draws the icon itself and leaves it out while the spinner shows, so a switch
        // needs a repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_spinner->isVisible()) return;
        QPainter painter(this);
        const QPixmap glyph = AppIcons::pixmap(icons::kRotateRight, 24, KitColors::cropperInk(), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - 24) / 2.0, (height() - 24) / 2.0), glyph);
    }

private:
    CircularProgressIndicator* m_spinner;
};

/// "Zoom n%" on a faint white pill.
class CropperZoomChip final : public QLabel {
public:
    explicit CropperZoomChip(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("cropperZoom"));
        setContentsMargins(12, 4, 12, 4);
        setAlignment(Qt::AlignCenter);
        setFont(AppTextStyles::labelSmall().copyWith({.weight = 500}).font());
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, KitColors::cropperInk());
        setPalette(colours);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitColors::cropperChip());
        const QRectF pill = QRectF(rect());
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        // Only one painter may be active on a widget at a time, and QLabel opens its own for the
        // text, so this one ends first.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Rounds instead of cutting off: 1.15 * 100 comes out just under 115 in floating point and would
// otherwise read 114.
QString cropperZoomText(qreal scale) {
    return activeAppLocalizations().avatarCropperZoom(std::lround(scale * 100));
}

}  // namespace

/// The strip under the crop view: rotate, the zoom chip centred, and the trailing widget (or a
/// 48 wide gap that keeps the chip centred).
class ImageCropperPage::BottomBar final : public QWidget {
public:
    BottomBar(bool showZoom, std::function<void()> onRotate, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("cropperBottomBar"));
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(16, 12, 16, 12);
        m_row->setSpacing(0);
        rotate = new CropperRotateButton(this);
        connect(rotate, &QAbstractButton::clicked, this, [onRotate] { onRotate(); });
        m_row->addWidget(rotate, 0, Qt::AlignVCenter);
        m_row->addStretch(1);
        if (showZoom) {
            zoom = new CropperZoomChip(this);
            m_row->addWidget(zoom, 0, Qt::AlignVCenter);
        }
        m_row->addStretch(1);
        m_gap = new QWidget(this);
        m_gap->setFixedSize(48, 1);
        m_row->addWidget(m_gap, 0, Qt::AlignVCenter);
    }
    // Works once: replaceWidget() takes the gap out of the layout but leaves it a child of the
    // bar, so it is deleted by hand, and afterwards there is no placeholder left to swap.
    void setTrailing(QWidget* trailing) {
        m_row->replaceWidget(m_gap, trailing);
        delete m_gap;
        m_gap = nullptr;
    }

    CropperRotateButton* rotate = nullptr;
    CropperZoomChip* zoom = nullptr;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), KitColors::cropperBackdrop()); }

private:
    QHBoxLayout* m_row;
    QWidget* m_gap;
};

/// Runs one rotation in a worker and hands the result back only to a page that is still there.
class ImageCropperRotation {
public:
    static QCoro::Task<void> run(QPointer<ImageCropperPage> page, QByteArray bytes) {
        auto rotating = runAvatarTransform(&rotateAvatar90Cw, std::move(bytes));
        QByteArray rotated = co_await std::move(rotating);
        // The page may have been destroyed during the wait; the QPointer is then null and the
        // rotated bytes are dropped.
        if (!page) co_return;
        page->finishRotation(std::move(rotated));
    }
};

// Fills m_liveBytes from m_options, not from `options`, which has been moved from by then; this
// relies on m_options being declared first.
ImageCropperPage::ImageCropperPage(ProviderContainer& container, ImageCropperOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)), m_liveBytes(m_options.bytes) {
    setObjectName(QStringLiteral("imageCropperPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QPointer<ImageCropperPage> self(this);
    ImageCropView::Callbacks callbacks;
    callbacks.onScale = [self](qreal scale) {
        if (self) self->setScale(scale);
    };
    callbacks.onCropArea = m_options.onCropViewEvent;
    callbacks.onCropped = [self](std::optional<QByteArray> result) {
        if (self) self->onCropped(std::move(result));
    };
    m_view = new ImageCropView(m_options.aspectRatio, std::move(callbacks), this);
    column->addWidget(m_view, 1);
    m_bar = new BottomBar(m_options.aspectRatio.has_value(), [this] { rotate(); }, this);
    m_zoomChip = m_bar->zoom;
    column->addWidget(m_bar);
    // Comes after the bar is built, because a zoom reported by the view can end in sync(), which
    // uses m_bar without a check.
    m_view->setImage(m_liveBytes);
    sync();
}

QAbstractButton* ImageCropperPage::rotateButton() const { return m_bar->rotate; }

void ImageCropperPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeChrome();
}

void ImageCropperPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), KitColors::cropperBackdrop()); }

// Waits for the first show because the sheet is looked up from the page itself, which may not be
// in its place yet during construction. A widget can be shown repeatedly, so the flag keeps a
// second Done or app bar from being added.
void ImageCropperPage::placeChrome() {
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    const AppLocalizations& texts = activeAppLocalizations();
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *m_container.read(desktopModalScopeLookupProvider);
    if (lookup && lookup->of(this)) {
        // The sheet's header carries the title; Done sits at the end of the bottom bar.
        m_doneButton = AppButton::primary(texts.commonDone(), nullptr, {.size = AppButtonSize::medium});
        m_bar->setTrailing(m_doneButton);
    } else {
        auto* bar = new QWidget(this);
        bar->setObjectName(QStringLiteral("cropperAppBar"));
        bar->setFixedHeight(52);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(4, 0, 4, 0);
        const QPointer<ImageCropperPage> self(this);
        ProviderContainer* container = &m_container;
        row->addWidget(new AppBackButton(
            icons::kCloseAlt,
            [self, container] {
                if (self) popModalResult(*container, self, QVariant());
            },
            texts.commonCancel(), nullptr, KitColors::cropperInk(), bar));
        auto* title = new QLabel(m_options.title.value_or(texts.avatarCropperTitle()), bar);
        title->setFont(AppTextStyles::titleMedium().font());
        QPalette colours = title->palette();
        colours.setColor(QPalette::WindowText, KitColors::cropperInk());
        title->setPalette(colours);
        row->addWidget(title, 1);
        m_doneAction = new AppBarActionIcon(icons::kCheckAlt,
                                            [self] {
                                                if (self) self->crop();
                                            },
                                            {.tooltip = texts.commonDone(), .color = KitColors::cropperInk()}, bar);
        row->addWidget(m_doneAction);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, bar);
    }
    // The constructor's sync() ran before Done existed. The sheet's button was made without a
    // handler and gets crop() only here.
    sync();
}

// Compares with the last accepted zoom, not the last reported one, so slow zooming still adds up:
// from 1.0 a report of 1.008 is dropped, and a following 1.016 is taken and shown as 102.
void ImageCropperPage::setScale(qreal scale) {
    if (std::abs(scale - m_scale) <= 0.01) return;
    m_scale = scale;
    sync();
}

void ImageCropperPage::crop() {
    if (m_busy || m_rotating) return;
    // Busy is set and shown before the view starts, so that these steps cannot overwrite what
    // onCropped() does, however soon it arrives.
    m_busy = true;
    sync();
    m_view->crop();
}

// On success m_busy stays true, which keeps a second crop or a rotation from starting while the
// page closes; on failure the page stays open and Done works again.
void ImageCropperPage::onCropped(std::optional<QByteArray> result) {
    if (result) {
        popModalResult(m_container, this, QVariant(*result));
        return;
    }
    m_busy = false;
    sync();
}

void ImageCropperPage::rotate() {
    if (m_rotating || m_busy) return;
    m_rotating = true;
    sync();
    // Works from the current bytes, not those in m_options, so turns add up: two give 180 degrees.
    fireAndForget(ImageCropperRotation::run(QPointer<ImageCropperPage>(this), m_liveBytes),
                  QStringLiteral("image_cropper.rotate"));
}

void ImageCropperPage::finishRotation(QByteArray rotated) {
    m_liveBytes = std::move(rotated);
    m_rotating = false;
    m_scale = 1.0;
    sync();
    m_view->setImage(m_liveBytes);
    if (m_options.onRotated) m_options.onRotated();
}

void ImageCropperPage::sync() {
    m_bar->rotate->setRotating(m_rotating);
    if (m_zoomChip) m_zoomChip->setText(cropperZoomText(m_scale));
    std::function<void()> onDone;
    // An empty handler leaves Done without action while a crop runs. During a rotation the handler
    // stays, and crop() itself turns the press down.
    if (!m_busy) onDone = [this] { crop(); };
    if (m_doneButton) {
        m_doneButton->setLoading(m_busy);
        m_doneButton->setOnPressed(onDone);
    }
    if (m_doneAction) {
        m_doneAction->setLoading(m_busy);
        m_doneAction->setEnabled(!m_busy);
    }
}

}  // namespace ostrel
