/*
 * Draws the card of a message that carries one file and keeps its footer in step with uploads,
 * downloads and fetches for opening. DesktopFileBubble puts a type icon, a title and a
 * FileBubbleFooter inside an ink surface, whose tap hands the resolved address to the file viewer.
 * The footer watches the transfer providers, has decideFileFooter reduce them to a single
 * FileFooterState, and lets showState put a changed state on widgets that were built once. The
 * card also filters its top-level window's resize events, so its widest size follows the window.
 */
#include "app/features/chat/presentation/media/file_bubble.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/file_type_icon.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/status_marks.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/logic/chat_download_names.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/features/viewer/logic/open_fetch_progress.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/painted_text.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Shared by the painted outline and the ink surface above it; with different values the hover ink
// would not fit the card's corners.
constexpr qreal kFileCardRadius = 16;
constexpr int kFileCardMinWidth = 200;
// Also the width at which TwoLineTitle works out the height of its size hint.
constexpr int kFileCardMaxWidth = 340;

/// "Downloaded", revealing the downloaded copy in the file manager when clicked.
class DownloadedTag final : public QWidget, public PaintedText {
public:
    DownloadedTag(ProviderContainer& container, QWidget* parent) : QWidget(parent), m_container(container) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // Text and font are read afresh on each use, so after a change only the tooltip needs
        // setting again, along with a new size hint and a repaint.
        followTheme(this, [this] {
            setToolTip(FinderService::revealLabel(activeAppLocalizations()));
            updateGeometry();
            update();
        });
    }

    // Needs no repaint: the path is used by the click alone, never by what is painted.
    void setPath(const QString& path) { m_path = path; }
    QString paintedText() const override { return text(); }
    const QString& path() const { return m_path; }

    // Measured without the underline that hovering adds. An underline does not change the advance,
    // so the tag keeps its size under the pointer.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 1, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        const bool hovered = underMouse();
        QFont shown = font();
        shown.setUnderline(hovered);
        painter.setFont(shown);
        painter.setPen(hovered ? palette.textSecondary : palette.textTertiary);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt delivers the release to the widget that was pressed even when the pointer has since
        // left it, so the position test lets the user drag off the tag to cancel.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
        FinderService finder(*m_container.read(methodChannelBusProvider));
        fireAndForget(finder.revealInFinder(m_path), QStringLiteral("reveal downloaded file"));
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) updateGeometry();
        QWidget::changeEvent(event);
    }

private:
    static QString text() { return activeAppLocalizations().chatFileDownloaded(); }
    // Hides QWidget::font(), so measuring and painting both use the theme's label style instead of
    // the widget's own font.
    QFont font() const { return ThemeContext::instance().font(AppTextStyles::labelSmall()); }

    ProviderContainer& m_container;
    QString m_path;
};

/// A title of at most two lines, the second cut with an ellipsis.
class TwoLineTitle final : public QWidget, public PaintedText {
public:
    TwoLineTitle(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        repaintOnThemeChange(this);
    }

    QString paintedText() const override { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    // One line height for a title that fits the width, two for one that wraps, so the card grows
    // only when the second line is needed.
    int heightForWidth(int width) const override { return int(std::ceil(lines(width).size() * lineHeight())); }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // A little slack: the line breaker measures glyph runs a shade wider than the metrics.
        return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 4, heightForWidth(kFileCardMaxWidth)};
    }
    // A minimum width of zero lets the layout squeeze the title below its natural width; wrapping
    // and the ellipsis then deal with the rest.
    QSize minimumSizeHint() const override { return {0, int(std::ceil(lineHeight()))}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(ThemeContext::instance().palette().textPrimary);
        const QStringList shown = lines(width());
        for (int i = 0; i < shown.size(); ++i)
            painter.drawText(QRectF(0, i * lineHeight(), width(), lineHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                             shown[i]);
    }

private:
    QFont font() const {
        return ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 500}));
    }
    qreal lineHeight() const { return QFontMetricsF(font()).lineSpacing(); }
    // Both heightForWidth and paintEvent take their lines from here, so the reserved height and
    // the painted text cannot disagree for the same width.
    QStringList lines(int width) const {
        const QFontMetricsF metrics(font());
        QTextLayout layout(m_text, font());
        QTextOption option;
        // File names often have no blanks to break at; this mode splits such a name mid-word
        // instead of letting it run past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList out;
        layout.beginLayout();
        while (out.size() < 2) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // The width can be zero before the first layout, and the breaker needs at least one
            // pixel to work with.
            line.setLineWidth(std::max(1, width));
            if (out.size() == 1) {
                // The second line gets all the text from its start to the end of the title, not
                // just the part that fitted. Eliding only the fitted part would drop the tail
                // without showing an ellipsis.
                out.append(metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, std::max(1, width)));
                break;
            }
            // Trimming removes the blank at the break, which belongs to the first line's text
            // range.
            out.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return out;
    }

    QString m_text;
};

// An empty result means the total is unknown, which also covers zero and avoids the division. 50
// of 200 bytes gives 0.25, and a sent count above the total is held at 1.0.
std::optional<double> fractionOf(const UploadProgress& progress) {
    if (progress.total <= 0) return std::nullopt;
    return std::clamp(double(progress.sent) / double(progress.total), 0.0, 1.0);
}

}  // namespace

namespace file_card {

// A known size of zero prints as "0B"; only a missing size gives the empty string, which makes the
// footer hide its label. With megabytes as the last unit, 2 GiB reads "2048.0MB".
QString formatFileSize(std::optional<qint64> size) {
    if (!size) return {};
    if (*size < 1024) return QString::number(*size) + QStringLiteral("B");
    if (*size < 1'048'576) return QString::number(double(*size) / 1024.0, 'f', 1) + QStringLiteral("KB");
    return QString::number(double(*size) / 1'048'576.0, 'f', 1) + QStringLiteral("MB");
}

// Takes 68 percent of the window between the two limits: a 410 wide window gives 278, a 250 wide
// one would give 170 and is raised to 200, and a 600 wide one would give 408 and is cut to 340.
int maxCardWidth(int windowWidth) {
    return std::max(kFileCardMinWidth, std::min(int(std::floor(windowWidth * 0.68)), kFileCardMaxWidth));
}

}  // namespace file_card

// Depends on its arguments alone, so the footer can call it twice in one pass. The first source
// that matches ends the decision; a state therefore carries progress, a downloaded path or the
// not-here mark, but no two of them together.
FileFooterState decideFileFooter(const FileFooterSources& sources, const QHash<QString, UploadProgress>& uploads,
                                 const QList<DownloadItem>& downloads,
                                 const QHash<QString, UploadProgress>& openFetches) {
    FileFooterState state;
    // The local status is tested as well as the key, so an entry still in the upload map cannot
    // bring the bar back once the message is no longer being sent.
    if (sources.isMine && sources.progressKey && sources.localStatus == LocalStatus::sending) {
        if (const auto entry = uploads.constFind(*sources.progressKey); entry != uploads.cend()) {
            // The outer optional is filled even when fractionOf returns an empty one. That keeps
            // "moving, total unknown" apart from "nothing moving".
            state.progress = fractionOf(*entry);
            return state;
        }
    }
    // A running transfer is matched by address, while the finished copy further down is looked up
    // by its expected file name.
    const auto downloading = std::find_if(downloads.begin(), downloads.end(), [&sources](const DownloadItem& item) {
        return (item.status == DownloadStatus::downloading || item.status == DownloadStatus::paused) &&
               item.url == sources.fileUrl;
    });
    if (downloading != downloads.end()) {
        state.progress = downloading->progress();
        state.paused = downloading->status == DownloadStatus::paused;
        return state;
    }
    if (const auto fetch = openFetches.constFind(sources.fileUrl); fetch != openFetches.cend()) {
        state.progress = fractionOf(*fetch);
        return state;
    }
    state.downloadedPath = downloadedCopyPath(downloads, sources.expectedDownloadName);
    // The cache flag counts only when no saved copy was found.
    if (!state.downloadedPath) state.notHereYet = !sources.cached;
    return state;
}

// The key falls back to m_message rather than to the parameter, which has been moved from by then.
// This relies on m_message being declared before m_progressKey, since members are initialised in
// declaration order.
FileBubbleFooter::FileBubbleFooter(ProviderContainer& container, Message message, bool isMine, MediaFragment media,
                                   QString fileUrl, QString sizeLabel, std::optional<QString> progressKey,
                                   QWidget* parent)
    : ConsumerWidget(container, parent),
      m_message(std::move(message)),
      m_isMine(isMine),
      m_media(std::move(media)),
      m_fileUrl(std::move(fileUrl)),
      m_progressKey(progressKey ? std::move(progressKey) : m_message.clientMsgId) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sizeText = sizeLabel;
    m_size = makeThemedLabel(sizeLabel, AppTextStyles::labelSmall(), &AppPalette::textSecondary);
    m_size->setVisible(!sizeLabel.isEmpty());
    row->addWidget(m_size);
    row->addStretch(1);
    // The tag, the cloud mark and the bar all start hidden; showState alone decides when they
    // appear.
    m_tag = new DownloadedTag(container, this);
    m_tag->hide();
    row->addWidget(m_tag);
    m_notHere = new ThemedIcon(icons::kCloudDownload, 16, m_isMine ? &AppPalette::bubbleMeta : &AppPalette::textTertiary);
    m_notHere->hide();
    row->addWidget(m_notHere);
    column->addLayout(row);
    m_bar = new FileTransferProgressBar(std::nullopt, this);
    m_bar->hide();
    column->addWidget(m_bar);
}

QWidget* FileBubbleFooter::notHereMark() const { return m_notHere; }

void FileBubbleFooter::render() {
    // The optional records that the lookup has taken place. Without an archiver the name becomes
    // an empty string, and that result is kept too, so later passes do not look again.
    if (!m_expectedName) {
        // The chat list is read once: a rename of the chat does not move a file already saved.
        const std::shared_ptr<FileArchiver> archiver = *container().read(fileArchiverProvider);
        const ChatRows chats = container().read(chatListProvider).state().items;
        m_expectedName = archiver ? expectedChatDownloadName(*archiver, chats, m_media, m_message) : QString();
    }
    // The cache flag starts as false only to make the first decision possible; a not-here mark
    // resulting from it is provisional until the cache has been asked below.
    FileFooterSources sources{m_isMine, m_progressKey, m_message.localStatus, m_fileUrl, *m_expectedName, false};
    const QHash<QString, UploadProgress>& uploads = watch(uploadProgressProvider).state();
    const QList<DownloadItem>& downloads = watch(downloadsProvider).state();
    const QHash<QString, UploadProgress> fetches = watch(openFetchProgressProvider).state();
    FileFooterState next = decideFileFooter(sources, uploads, downloads, fetches);
    // The cache is consulted only when neither a transfer nor a saved copy has settled the footer.
    // The decision is then run again with the real answer, which may clear the provisional mark.
    if (!next.progress && !next.downloadedPath) {
        sources.cached = *watch(fileCachedProvider(m_fileUrl));
        next = decideFileFooter(sources, uploads, downloads, fetches);
    }
    // A cached file with no transfer and no saved copy yields a state equal to the default one, so
    // m_shown is needed to let the first result through. After that, changes to other files'
    // transfers end here without touching the widgets.
    if (m_shown && next == m_state) return;
    showState(next);
}

void FileBubbleFooter::showState(const FileFooterState& state) {
    m_state = state;
    m_shown = true;
    // The member is a plain QWidget pointer because DownloadedTag is local to this source file;
    // the constructor puts nothing else in it, so the cast holds.
    static_cast<DownloadedTag*>(m_tag)->setPath(state.downloadedPath.value_or(QString()));
    m_tag->setVisible(state.downloadedPath.has_value());
    m_notHere->setVisible(state.notHereYet);
    // The value passed on is itself optional, so an unknown total reaches the bar as an empty
    // fraction.
    if (state.progress) m_bar->setFraction(*state.progress);
    m_bar->setVisible(state.progress.has_value());
    // The label is rebuilt from m_sizeText each time because its own text may hold the paused
    // word. A paused 1536 byte file shows that word, the dot and "1.5KB"; with an unknown size the
    // word stands alone.
    QStringList facts;
    if (state.paused) facts.append(activeAppLocalizations().downloadsPaused());
    if (!m_sizeText.isEmpty()) facts.append(m_sizeText);
    m_size->setText(facts.join(QStringLiteral(" · ")));
    m_size->setVisible(!facts.isEmpty());
}

DesktopFileBubble::DesktopFileBubble(ProviderContainer& container, Message message, MediaFragment media, bool isMine,
                                     QWidget* parent)
    : QWidget(parent), m_container(container), m_media(std::move(media)), m_isMine(isMine) {
    setObjectName(QStringLiteral("desktopFileBubble"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(kFileCardMinWidth);
    setMaximumWidth(kFileCardMaxWidth);
    const QString name = m_media.name.value_or(QString());
    // The fallback goes into the title only; the icon and the viewer still receive the empty name.
    m_title = name.isEmpty() ? activeAppLocalizations().downloadsTitle() : name;

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new FileTypeIcon(name, m_media.mime, 52), 0, Qt::AlignVCenter);
    auto* texts = new QWidget(content);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new TwoLineTitle(m_title, texts));
    const QString fileUrl = Env::resolveFileUrl(m_media.url);
    m_footer = new FileBubbleFooter(container, std::move(message), m_isMine, m_media, fileUrl,
                                    file_card::formatFileSize(m_media.size), std::nullopt, texts);
    column->addWidget(m_footer);
    row->addWidget(texts, 1, Qt::AlignVCenter);

    Scheduler& scheduler = **container.read(schedulerProvider);
    // The outer layout makes the surface a child of the card, so the card captured by the tap
    // callback lasts as long as the surface that calls it.
    auto* surface = new InkSurface(scheduler, content, {.onTap = [this] { open(); }},
                                   {.borderRadius = kFileCardRadius, .padding = QMargins(12, 12, 12, 12),
                                    .hover = InkHover::ink});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    repaintOnThemeChange(this);
}

QString DesktopFileBubble::title() const { return m_title; }

void DesktopFileBubble::open() {
    const QString url = Env::resolveFileUrl(m_media.url);
    if (url.isEmpty()) return;
    openFileViewer(m_container, this,
                   ViewerContent{.type = ViewerContentType::file,
                                 .url = url,
                                 .name = m_media.name.value_or(QString()),
                                 .mime = m_media.mime.value_or(QString())});
}

void DesktopFileBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    // Half a pixel inwards on each side, so the one pixel border lies on whole pixels and is not
    // cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_isMine ? palette.bubbleOutgoingBorder : palette.bubbleIncomingBorder, 1));
    painter.setBrush(m_isMine ? palette.bubbleOutgoing : palette.bubbleIncoming);
    painter.drawRoundedRect(box, kFileCardRadius, kFileCardRadius);
}

// Only when the card is shown is it sure to sit in its final window, so the constructor's fixed
// maximum applies until then.
void DesktopFileBubble::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followWindowWidth();
}

// Only observes: the event is passed to the base class and still reaches the window.
bool DesktopFileBubble::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) followWindowWidth();
    return QWidget::eventFilter(watched, event);
}

void DesktopFileBubble::followWindowWidth() {
    QWidget* top = window();
    // A card without a parent is its own window. It then keeps the fixed maximum, as following
    // itself would limit its width by its own width.
    if (top != this && m_watchedWindow != top) {
        // A card moved to another window must let go of the old one, or that window's resizes
        // would go on reaching this filter.
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    if (top != this) setMaximumWidth(file_card::maxCardWidth(top->width()));
}

}  // namespace ostrel
