/*
 * Runs the modal form in which a moment is written, illustrated and posted. A picked picture is
 * uploaded straight away; the form keeps only the address that comes back and rebuilds its
 * thumbnails from those addresses. Posting sends the trimmed text and the addresses through the
 * feed notifier: success closes the modal with true, failure keeps the draft for another try.
 * Picking, posting and asking run as detached coroutines that may outlast the form, so each checks
 * an AliveToken after waiting and before it touches the form. A guard on the overlay route asks
 * before a draft is dropped.
 */
#include "app/features/moments/presentation/publish_moment_dialog.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/upload_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/image_picker.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/app_snack.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/wrap_layout.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/features/moments/presentation/moment_media.h"
#include "app/features/moments/presentation/moments_page.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/image_cache.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kPublishThumb = 80;

// Does nothing once the container is disposed, without a context widget or without a snack
// service, so callers need not check these after a wait.
void publishMomentSnack(ProviderContainer& container, QWidget* context, const QString& text) {
    if (container.isDisposed() || !context) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context->window(), text, AppSnackType::error);
}

/// An added picture, cropped to cover its square, with a small round remove button.
class PublishThumb final : public QWidget {
public:
    PublishThumb(ProviderContainer& container, const QString& url, std::function<void()> onRemove, QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("publishThumb"));
        setFixedSize(kPublishThumb, kPublishThumb);
        // Asks for a picture decoded for the 80 px square at the screen's pixel ratio, not at its
        // full size.
        m_slot.request(this, container, ImageRequest::cover(url, devicePixelRatioF(), kPublishThumb), nullptr);
        auto* remove = new RemoveButton(std::move(onRemove), this);
        // Puts the 20 px button at x = 80 - 20 - 4 = 56, 4 px from the top and right edges.
        remove->move(kPublishThumb - remove->width() - 4, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        painter.setClipPath(clip);
        // This fill is all that shows until the slot has a picture, or if it gets none.
        painter.fillRect(rect(), ThemeContext::instance().palette().surfaceMuted);
        if (!m_slot.pixmap().isNull()) {
            const QSizeF source = m_slot.pixmap().deviceIndependentSize();
            // The larger ratio makes the picture cover the square. A 160 x 80 picture gets
            // max(0.5, 1) = 1, is drawn from x = -40, and the clip cuts 40 px off each side.
            const double scale = std::max(width() / source.width(), height() / source.height());
            const QSizeF drawn = source * scale;
            // The target is in logical units but the source rectangle in the pixmap's own pixels,
            // hence size() here and deviceIndependentSize() above.
            painter.drawPixmap(QRectF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                                      drawn.height()),
                               m_slot.pixmap(), QRectF(QPointF(0, 0), m_slot.pixmap().size()));
        }
    }

private:
    class RemoveButton final : public QAbstractButton {
    public:
        RemoveButton(std::function<void()> onRemove, QWidget* parent) : QAbstractButton(parent) {
            setObjectName(QStringLiteral("publishThumbRemove"));
            setFixedSize(20, 20);
            setCursor(Qt::PointingHandCursor);
            connect(this, &QAbstractButton::clicked, this, std::move(onRemove));
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            const AppPalette palette = ThemeContext::instance().palette();
            // The translucent dark disc keeps the cross readable on a bright picture.
            painter.setBrush(withOpacity(palette.black, 0.6));
            painter.drawEllipse(rect());
            AppIcons::paint(painter, QRectF(4, 4, 12, 12), icons::kCloseAlt, palette.onAccent);
        }
    };

    MomentPictureSlot m_slot;
};

}  // namespace

PublishMomentForm::PublishMomentForm(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("publishMomentForm"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("publishMomentText"));
    m_text->setPlaceholderText(l10n.momentsTextHint());
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setMinimumHeight(140);
    column->addWidget(m_text, 1);

    m_imagesCard = new QWidget(this);
    m_imagesCard->setObjectName(QStringLiteral("publishMomentImages"));
    m_imagesWrap = new WrapLayout(8, 8, m_imagesCard);
    // Hidden until there is a picture, so that the empty card takes no space or spacing in the
    // column.
    m_imagesCard->hide();
    column->addWidget(m_imagesCard);

    auto* toolbar = new QHBoxLayout;
    m_addImage = AppButton::ghost(l10n.momentsAddImage(), [this] { addImage(); },
                                  AppButtonOptions{.leading = AppIcons::icon(icons::kImage, ThemeContext::instance().palette().textSecondary)});
    m_addImage->setObjectName(QStringLiteral("publishMomentAddImage"));
    toolbar->addWidget(m_addImage);
    toolbar->addStretch(1);
    column->addLayout(toolbar);

    m_post = AppButton::primary(l10n.momentsPublish(), [this] { post(); }, AppButtonOptions{.fullWidth = true});
    m_post->setObjectName(QStringLiteral("publishMomentPost"));
    column->addWidget(m_post);

    connect(m_text, &QPlainTextEdit::textChanged, this, [this] { updatePostButton(); });
    followTheme(this, [this] {
        const AppPalette palette = ThemeContext::instance().palette();
        QPalette p = m_text->palette();
        p.setColor(QPalette::Base, palette.inputFill);
        p.setColor(QPalette::Text, palette.textPrimary);
        p.setColor(QPalette::PlaceholderText, palette.inputHint);
        m_text->setPalette(p);
        m_text->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
    });
    // Starts the button disabled, since a new form has neither text nor pictures.
    updatePostButton();
}

// Text of only spaces or line breaks counts as empty, but a single picture is enough without text.
bool PublishMomentForm::canPost() const { return !m_text->toPlainText().trimmed().isEmpty() || !m_images.isEmpty(); }

// Has to run after each change of the text, the pictures or m_posting, as the button keeps no link
// to them.
void PublishMomentForm::updatePostButton() {
    m_post->setEnabled(canPost() && !m_posting);
    m_post->setLoading(m_posting);
}

// Makes all thumbnails anew, because each one's remove callback holds its index. After removing
// picture 0 of three, the former index 1 is 0, and an old callback would remove the wrong one.
void PublishMomentForm::rebuildImages() {
    while (QLayoutItem* item = m_imagesWrap->takeAt(0)) {
        // Deleted later, not at once: the call may come from the remove button inside this very
        // thumbnail, whose click is still being handled.
        if (QWidget* w = item->widget()) w->deleteLater();
        // takeAt() hands over the layout item, which does not delete its widget; both have to be
        // released here.
        delete item;
    }
    for (int i = 0; i < m_images.size(); ++i) {
        QPointer<PublishMomentForm> self(this);
        m_imagesWrap->addWidget(new PublishThumb(m_container, m_images[i], [self, i] {
            if (self) self->removeImage(i);
        }, m_imagesCard));
    }
    m_imagesCard->setVisible(!m_images.isEmpty());
    updatePostButton();
}

void PublishMomentForm::removeImage(int index) {
    // Guards against an index from a thumbnail that is already replaced but not yet deleted.
    if (index < 0 || index >= m_images.size()) return;
    m_images.removeAt(index);
    rebuildImages();
}

void PublishMomentForm::addImage() {
    // The form, its token and the container are passed as parameters so that they stay in the
    // coroutine's frame after the lambda object is gone.
    fireAndForget(
        [](PublishMomentForm* self, AliveToken alive, ProviderContainer* container) -> QCoro::Task<void> {
            const std::shared_ptr<ImagePicker> picker = *container->read(imagePickerProvider);
            if (!picker) co_return;
            try {
                auto picking = picker->pickImage();
                const std::optional<PickedImage> picked = co_await std::move(picking);
                // Stops quietly when nothing was picked, or when the form or the container went
                // away while the picker was open.
                if (!picked || !alive || container->isDisposed()) co_return;
                auto uploading = container->read(fileUploadProvider).uploadRaw(picked->bytes, picked->name);
                const QString url = co_await std::move(uploading);
                if (!alive) co_return;
                // Added only after the upload, so pictures stand in the order in which their
                // uploads finish, not in which they were picked.
                self->m_images.append(url);
                self->rebuildImages();
            } catch (...) {
                // Failures of the picker and of the upload both arrive here; with the form gone
                // there is no window left to report them in.
                if (!alive) co_return;
                publishMomentSnack(*container, self,
                             activeAppLocalizations().momentsImageUploadFailed(humanError(std::current_exception())));
            }
        }(this, m_alive.token(), &m_container),
        QStringLiteral("moment image"));
}

void PublishMomentForm::post() {
    if (m_posting || !canPost() || m_container.isDisposed()) return;
    m_posting = true;
    updatePostButton();
    // Text and pictures are copied into the coroutine, so edits made while it waits do not change
    // what is sent.
    fireAndForget(
        [](PublishMomentForm* self, AliveToken alive, ProviderContainer* container, QString text,
           QStringList images) -> QCoro::Task<void> {
            auto posting = container->read(momentFeedProvider).publish(text, images);
            const bool posted = co_await std::move(posting);
            if (!alive) co_return;
            if (posted) {
                // m_posting stays true on success, so mayLeave() would let the modal close without
                // asking about the draft.
                popModalResult(*container, self, QVariant(true));
                co_return;
            }
            // The text and pictures are untouched, so the post button comes back for another try
            // with the same draft.
            self->m_posting = false;
            self->updatePostButton();
            publishMomentSnack(*container, self, activeAppLocalizations().momentsPublishFailed());
        }(this, m_alive.token(), &m_container, m_text->toPlainText().trimmed(), m_images),
        QStringLiteral("moment post"));
}

void PublishMomentForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_guarded) return;
    // The route is looked up on showing because the form is not yet inside an overlay when it is
    // constructed. If none is found, m_guarded stays false and the next show event tries again.
    OverlayRoute* route = OverlayRoute::of(this);
    if (!route) return;
    m_guarded = true;
    // A click beside the sheet is easily a slip: a draft is not thrown away without asking.
    route->setDismissGuard([self = QPointer<PublishMomentForm>(this)] { return !self || self->mayLeave(); });
}

// Answers the guard: true lets the sheet go, false keeps it. An empty draft or a running post
// needs no question, and while the question is open a further click is refused without opening a
// second one.
bool PublishMomentForm::mayLeave() {
    if (m_posting || (m_text->toPlainText().trimmed().isEmpty() && m_images.isEmpty())) return true;
    if (m_asking) return false;
    m_asking = true;
    fireAndForget(
        [](PublishMomentForm* self, AliveToken alive) -> QCoro::Task<void> {
            const AppLocalizations& texts = activeAppLocalizations();
            auto asking = showAppConfirmDialog(self, {.title = texts.momentsDiscardDraftTitle(),
                                                      .message = texts.momentsDiscardDraftBody(),
                                                      .confirmLabel = texts.momentsDiscardDraftConfirm(),
                                                      .cancelLabel = texts.momentsDiscardDraftKeep(),
                                                      .destructive = true});
            const bool discard = co_await std::move(asking);
            if (!alive) co_return;
            self->m_asking = false;
            // A post may have begun while the question was open; closing is then left to its
            // outcome.
            if (!discard || self->m_posting) co_return;
            if (OverlayRoute* route = OverlayRoute::of(self)) route->close();
        }(this, m_alive.token()),
        QStringLiteral("moment draft"));
    // The guard needs its answer now but the user's comes later, so the sheet stays for the moment
    // and the coroutine closes it on a confirmed discard.
    return false;
}

QCoro::Task<std::optional<bool>> showPublishMomentDialog(ProviderContainer& container, QWidget* context) {
    auto* form = new PublishMomentForm(container);
    auto showing = pushAsModal(container, context, form, activeAppLocalizations().momentsPublish());
    const QVariant result = co_await std::move(showing);
    // Only a true value counts as posted. A modal closed in another way yields no value, so
    // callers get true or nothing and never false.
    if (result.typeId() == QMetaType::Bool && result.toBool()) co_return true;
    co_return std::nullopt;
}

}  // namespace ostrel
