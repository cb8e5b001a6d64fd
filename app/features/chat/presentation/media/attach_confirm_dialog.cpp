/*
 * Asks the user to confirm a list of files before they are sent, letting them drop files in,
 * remove some and write a caption. show() puts the dialog in a modal and waits for it to close;
 * the answer travels through a shared result that send() fills and that stays empty otherwise.
 * Every change to the file list is followed by rebuildRows(), which recreates the cards, since
 * each card knows its file by position. Sizes are looked up separately and kept by path. The
 * forwarding adapter calls the same show() and reduces its answer to paths and caption fragments.
 */
#include "app/features/chat/presentation/media/attach_confirm_dialog.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/attachment_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/file_type_icon.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrel {
namespace {

bool confirmDialogIsDark() { return ThemeContext::instance().brightness() == Brightness::dark; }

// Goes by the text after the last dot, ignoring case: "photo.JPG" counts as an image,
// "photo.png.zip" does not, and neither does a name without a dot.
bool isConfirmPreviewImage(const QString& name) {
    static const QStringList extensions{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("heic")};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && extensions.contains(name.mid(dot + 1).toLower());
}

// The file's remove cross, darker under the pointer.
class ConfirmRemoveButton : public QToolButton {
public:
    explicit ConfirmRemoveButton(QWidget* parent) : QToolButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
        setFixedSize(20, 20);
        setIconSize(QSize(16, 16));
        setAccessibleName(activeAppLocalizations().commonRemove());
        refresh(false);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        refresh(true);
        QToolButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        refresh(false);
        QToolButton::leaveEvent(event);
    }

private:
    // The colour is part of the icon, so the hover effect is a new icon, set on enter and on
    // leave.
    void refresh(bool hovered) {
        setIcon(AppIcons::icon(icons::kClose, AttachmentColors{confirmDialogIsDark()}.closeIcon(hovered)));
    }
};

// One listed file: its type, name, size once known and the remove cross, on a white card.
class ConfirmFileCard : public QWidget {
public:
    ConfirmFileCard(ProviderContainer& container, const ForwardConfirmFile& file, std::optional<qint64> size,
                    std::function<void()> onRemove, QWidget* parent)
        : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        // Other file types pass an empty preview path, so the leading widget is given no picture
        // to show.
        const QString preview = isConfirmPreviewImage(file.name) ? file.path : QString();
        row->addWidget(new FileTypeLeading(container, file.name, preview, QString(), 36, this));
        const AppPalette palette = ThemeContext::instance().palette();
        auto* name = new QLabel(this);
        QFont nameFont = ThemeContext::instance().font(AppTextStyles::bodyMedium());
        nameFont.setWeight(QFont::Medium);
        name->setFont(nameFont);
        // The text is cut at a fixed 320 wide, not at the label's real width; the tooltip keeps
        // the full name.
        name->setText(QFontMetrics(nameFont).elidedText(file.name, Qt::ElideRight, 320));
        name->setToolTip(file.name);
        QPalette nameColours = name->palette();
        nameColours.setColor(QPalette::WindowText, palette.textPrimary);
        name->setPalette(nameColours);
        // Ignoring the label's own width hint keeps a long name from widening the row and pushing
        // out the size and the cross.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(name, 1);
        // No value means the size hasn't been looked up yet, and the label is left out. A recorded
        // 0 is a value and is shown.
        if (size) {
            auto* sizeLabel = new QLabel(formatFileSize(*size), this);
            sizeLabel->setObjectName(QStringLiteral("attach-confirm-size"));
            sizeLabel->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
            QPalette sizeColours = sizeLabel->palette();
            sizeColours.setColor(QPalette::WindowText, palette.textTertiary);
            sizeLabel->setPalette(sizeColours);
            row->addWidget(sizeLabel);
        }
        auto* remove = new ConfirmRemoveButton(this);
        // The callback ends up in rebuildRows(), which discards this very card while its click is
        // still being delivered.
        connect(remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
        row->addWidget(remove);
        m_remove = remove;
    }

    QWidget* removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent*) override {
        const AttachmentColors colors{confirmDialogIsDark()};
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shadow;
        // The shadow sits half a pixel lower than the widget and the card ends half a pixel early,
        // so a thin line of shadow shows along the bottom edge.
        shadow.addRoundedRect(QRectF(rect()).adjusted(0, 0.5, 0, 0.5), 12, 12);
        painter.fillPath(shadow, colors.cardShadow());
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -0.5), 12, 12);
        painter.fillPath(card, colors.cardFill());
    }

private:
    QWidget* m_remove = nullptr;
};

class DesktopForwardConfirmDialog final : public ForwardConfirmDialog {
public:
    // Keeps a pointer to the container, which therefore has to outlive this object.
    explicit DesktopForwardConfirmDialog(ProviderContainer& container) : m_container(&container) {}

    QCoro::Task<std::optional<ForwardConfirmResult>> confirmForwardAttachments(
        QWidget* context, QList<ForwardConfirmFile> files, QString seedCaption,
        std::optional<QString> mentionSession) override {
        auto showing = DesktopAttachConfirmDialog::show(*m_container, context, std::move(files), std::move(seedCaption),
                                                        std::move(mentionSession));
        std::optional<AttachConfirmResult> answer = co_await std::move(showing);
        // No answer means the dialog closed without sending. It is passed on as no value, distinct
        // from a sent result with an empty caption.
        if (!answer) co_return std::nullopt;
        ForwardConfirmResult result;
        // The paths come from the list as it stood on sending: removed files are gone and files
        // dropped into the dialog are included.
        for (const ForwardConfirmFile& file : answer->files) result.keptPaths.append(file.path);
        result.captionFragments = answer->caption.fragments;
        result.captionMentions = answer->caption.mentions;
        co_return result;
    }

private:
    ProviderContainer* m_container;
};

}  // namespace

DesktopAttachConfirmDialog::DesktopAttachConfirmDialog(ProviderContainer& container, QList<ForwardConfirmFile> files,
                                                       const QString& initialCaption,
                                                       std::optional<QString> mentionSession, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_files(std::move(files)),
      m_caption(std::make_unique<MentionTextEditingController>(initialCaption)),
      m_mentionAware(mentionSession.has_value()),
      m_result(std::make_shared<std::optional<AttachConfirmResult>>()) {
    // Drops are taken by the whole dialog, not just by the list.
    setAcceptDrops(true);
    // Lets the dialog itself hold the focus, which keyPressEvent() needs to receive Enter.
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("attach-confirm-send"));
    const AppLocalizations& l10n = activeAppLocalizations();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(scroll);
    // The list and the viewport don't fill themselves, so the background painted in paintEvent()
    // shows behind the cards.
    m_list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(16, 16, 16, 16);
    m_rows->setSpacing(8);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);

    auto* captionBox = new QWidget(this);
    auto* captionLayout = new QVBoxLayout(captionBox);
    captionLayout->setContentsMargins(16, 0, 16, 12);
    // The field edits the controller owned by the dialog, which is where captionContent() later
    // reads the text. Its callback leads to the same send() as the button and the Enter key.
    m_captionField = new AttachmentCaptionField(container, *m_caption, mentionSession, [this] { send(); }, captionBox);
    captionLayout->addWidget(m_captionField);
    column->addWidget(captionBox);

    auto* cancelButton = new AppButton(l10n.commonCancel(), [this] { cancel(); }, AppButtonKind::neutral, AppButtonSize::medium);
    m_send = new AppButton(QString(), [this] { send(); }, AppButtonKind::primary, AppButtonSize::medium);
    column->addWidget(new DesktopModalFooter({cancelButton}, m_send, this));

    // Needs m_rows and m_send to exist already, because it fills the one and sets the text and
    // enabled state of the other.
    rebuildRows();
    // Runs after the first build and builds the rows a second time if it learned any size.
    statSizes();
    // Two frames in, once the sheet has settled, so that Enter works at once.
    QPointer<DesktopAttachConfirmDialog> self(this);
    (**container.read(schedulerProvider)).singleShot(std::chrono::milliseconds(32), this, [self] {
        // The dialog may be gone before the 32 ms are over; the guarded pointer is null then.
        // Focus goes to the dialog, not to the caption field.
        if (self) self->setFocus();
    });
}

DesktopAttachConfirmDialog::~DesktopAttachConfirmDialog() = default;

QCoro::Task<std::optional<AttachConfirmResult>> DesktopAttachConfirmDialog::show(ProviderContainer& container,
                                                                                 QWidget* context,
                                                                                 QList<ForwardConfirmFile> files,
                                                                                 QString initialCaption,
                                                                                 std::optional<QString> mentionSession) {
    auto* dialog = new DesktopAttachConfirmDialog(container, std::move(files), initialCaption, std::move(mentionSession));
    // A shared copy is held here because the dialog may be destroyed by the time the modal has
    // closed, and reading the member through it would then be invalid.
    std::shared_ptr<std::optional<AttachConfirmResult>> result = dialog->m_result;
    auto opening = pushAsModal(container, context, dialog, activeAppLocalizations().chatAttachSendTitle(),
                               DesktopModalSize::compact, true);
    co_await std::move(opening);
    // Only send() writes to the result, so any other way of closing returns no value.
    co_return *result;
}

// Recreates all cards from m_files. It must run after each change to the list: the remove
// callbacks hold positions, and after removing item 0 of three, the old cards for 1 and 2 would
// point one too far.
void DesktopAttachConfirmDialog::rebuildRows() {
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // Deletion is deferred because this can run inside the click of a card's own remove
        // button. The layout item isn't a widget and belongs to the caller after takeAt(), so it
        // is deleted at once.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (int index = 0; index < m_files.size(); ++index) {
        const ForwardConfirmFile& file = m_files[index];
        const auto known = m_sizes.constFind(file.path);
        auto* card = new ConfirmFileCard(m_container, file, known == m_sizes.constEnd() ? std::nullopt : std::optional<qint64>(*known),
                                         [this, index] { removeAt(index); }, m_list);
        m_rows->addWidget(card);
    }
    // Takes up the spare height, so that a few cards stay at the top of the list instead of
    // spreading over it.
    m_rows->addStretch(1);
    m_send->setText(activeAppLocalizations().chatAttachSendCount(m_files.size()));
    // An empty list disables the button; the dialog stays open so files can still be dropped in.
    m_send->setEnabled(!m_files.isEmpty());
}

// Finds the size of each path not yet known and rebuilds the rows once at the end, not per file.
// With nothing new it leaves the rows alone.
void DesktopAttachConfirmDialog::statSizes() {
    bool learned = false;
    for (const ForwardConfirmFile& file : m_files) {
        // Sizes are kept by path and stay after a removal, so a file that is removed and dropped
        // in again shows its earlier size.
        if (m_sizes.contains(file.path)) continue;
        // A failed lookup records 0 so the row does not wait for a size forever.
        const QFileInfo info(file.path);
        // A positive size from the caller is used as it is. Otherwise the disk is asked: a dropped
        // file arrives with 0, and if it holds 2048 bytes, 2048 is recorded.
        m_sizes.insert(file.path, file.size > 0 ? file.size : (info.isFile() ? info.size() : 0));
        learned = true;
    }
    if (learned) rebuildRows();
}

QList<QWidget*> DesktopAttachConfirmDialog::removeButtons() const {
    QList<QWidget*> buttons;
    for (int i = 0; i < m_rows->count(); ++i) {
        // The stretch at the end has no widget, so the cast gives null and it is skipped. The
        // buttons come out in the order of the files.
        if (auto* card = dynamic_cast<ConfirmFileCard*>(m_rows->itemAt(i)->widget())) buttons.append(card->removeButton());
    }
    return buttons;
}

void DesktopAttachConfirmDialog::snack(const QString& message, bool warning) {
    // Without a snack service the message is silently dropped.
    if (std::shared_ptr<AppSnackService> snacks = *m_container.read(appSnackServiceProvider))
        snacks->showAppSnack(this, message, warning ? AppSnackType::warning : AppSnackType::info);
}

// Adds dropped files up to the limit. Folders are skipped with a single warning, however many
// there are, and the files dropped along with them are still added. A path already in the list is
// added again.
void DesktopAttachConfirmDialog::appendDropped(const QStringList& paths) {
    QList<ForwardConfirmFile> incoming;
    bool hadFolder = false;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            hadFolder = true;
            continue;
        }
        // The size of 0 stands for unknown and makes statSizes() look it up.
        incoming.append(ForwardConfirmFile{path, info.fileName(), 0});
    }
    const AppLocalizations& l10n = activeAppLocalizations();
    if (hadFolder) snack(l10n.chatFolderDropUnsupported(), true);
    if (incoming.isEmpty()) return;
    const qsizetype room = kMaxFiles - m_files.size();
    // Can be below zero as well, since the constructor takes the caller's list without trimming it
    // to the limit.
    if (room <= 0) {
        snack(l10n.chatAttachmentCapNotice(kMaxFiles), false);
        return;
    }
    if (incoming.size() > room) {
        // Keeps the first ones in drop order. If the limit were 10 with 8 files listed, a drop of
        // five would add the first two and show the notice.
        incoming = incoming.mid(0, room);
        snack(l10n.chatAttachmentCapNotice(kMaxFiles), false);
    }
    m_files.append(incoming);
    // Shows the new cards at once; statSizes() then rebuilds them with sizes if any path was new.
    rebuildRows();
    statSizes();
}

void DesktopAttachConfirmDialog::removeAt(int index) {
    // Turns a position outside the list into no action.
    if (index < 0 || index >= m_files.size()) return;
    m_files.removeAt(index);
    rebuildRows();
}

CaptionContent DesktopAttachConfirmDialog::captionContent() const {
    // Fragments are used only if the dialog was opened with a mention session and the caption has
    // runs; in every other case the caption is returned as plain text.
    if (m_mentionAware && !m_caption->runs().isEmpty())
        return CaptionContent::composed(m_caption->toFragments(), m_caption->toMentionFragments());
    return CaptionContent::text(m_caption->text());
}

void DesktopAttachConfirmDialog::send() {
    // The disabled button doesn't cover this case, since Enter and the caption field call send()
    // directly.
    if (m_files.isEmpty()) return;
    *m_result = AttachConfirmResult{captionContent(), m_files};
    // The result is written before the pop, because closing the modal lets show() continue and
    // read it. The value passed here isn't read by show().
    popModalResult(m_container, this, true);
}

// Leaves the shared result untouched, which show() returns as no value.
void DesktopAttachConfirmDialog::cancel() { popModalResult(m_container, this, {}); }

void DesktopAttachConfirmDialog::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if the drag was accepted on entering, so drags without URLs never
    // reach dropEvent().
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void DesktopAttachConfirmDialog::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // URLs that don't point to local files are left out. If none remain, appendDropped() gets
        // an empty list and does nothing.
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    appendDropped(paths);
}

void DesktopAttachConfirmDialog::keyPressEvent(QKeyEvent* event) {
    // Qt reports the main key as Return and the keypad's as Enter, so both are checked. Other keys
    // go to the base class, which lets them travel on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        send();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DesktopAttachConfirmDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AttachmentColors{confirmDialogIsDark()}.dialogBackground());
}

std::shared_ptr<ForwardConfirmDialog> makeDesktopForwardConfirmDialog(ProviderContainer& container) {
    return std::make_shared<DesktopForwardConfirmDialog>(container);
}

}  // namespace ostrel
