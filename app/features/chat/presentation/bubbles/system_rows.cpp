/*
 * Builds the centred pills for system notices, events and recalled messages, and the placeholder
 * bubble for media. The make functions choose the wording and hand it to SystemLinePill either as
 * fixed text or as a callback; the callback lets the pill fetch its words again when the language
 * changes. A pill without a given icon takes one from a status glyph at the start of its text.
 * MediaPlaceholderBubble stands apart: it describes the first media fragment of a message and
 * opens the viewer for images.
 */
#include "app/features/chat/presentation/bubbles/system_rows.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/session_providers.h"
#include "app/core/text/system_message_line.h"
#include "app/core/theme/bubble_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/ink_surface.h"
#include "app/features/chat/logic/recall_actions.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/json/json.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

BubbleColors systemRowColors(const AppPalette& palette) {
    // Only the brightness is read from the theme here; the palette is the caller's, so both should
    // belong to the same theme.
    return BubbleColors{palette, ThemeContext::instance().brightness() == Brightness::dark};
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
}

/// The rounded fill behind a pill's row.
class SystemPillFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemRowColors(ThemeContext::instance().palette()).pillFill());
        // Half the height gives fully round ends: a frame 20 pixels high gets a radius of 10.
        const qreal radius = std::min(height(), 999) / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

QString joinedText(const Message& message) {
    QString text;
    for (const Fragment& fragment : message.fragments) {
        if (const auto* part = fragment.as<TextFragment>()) text += part->text;
    }
    return text;
}

}  // namespace

// Takes a known status glyph off the front of a text and returns the matching icon with the rest.
// A text made of 0x26A0, 0xFE0F, a space and "Low disk" gives kWarningAmber and "Low disk".
LeadingStatusGlyph splitLeadingStatusGlyph(const QString& text) {
    struct GlyphIcon {
        QList<char32_t> glyphs;
        int icon;
    };
    static const QList<GlyphIcon> table = {
        {{0x2705, 0x2611, 0x2714}, icons::kCheckCircleOutline},
        {{0x274C}, icons::kHighlightOff},
        {{0x26D4, 0x1F6AB}, icons::kBlock},
        {{0x26A0}, icons::kWarningAmber},
        {{0x23F0, 0x23F1, 0x23F3, 0x231B}, icons::kSchedule},
        {{0x2139}, icons::kInfoOutline},
        {{0x1F512}, icons::kLock},
    };
    for (const GlyphIcon& entry : table) {
        for (char32_t glyph : entry.glyphs) {
            // Glyphs above 0xFFFF take two QChars, so the length to cut off is that of the
            // converted string: 2 for 0x1F512, 1 for 0x2705.
            const QString lead = QString::fromUcs4(&glyph, 1);
            if (!text.startsWith(lead)) continue;
            QString rest = text.mid(lead.size());
            // This character may follow the glyph to select its emoji form; left in place it would
            // also stop the blanks after it from being skipped.
            if (rest.startsWith(QChar(0xFE0F))) rest.remove(0, 1);
            qsizetype blank = 0;
            while (blank < rest.size() && rest.at(blank).isSpace()) ++blank;
            return {entry.icon, rest.mid(blank)};
        }
    }
    // Without a glyph the text comes back untouched, leading blanks included.
    return {std::nullopt, text};
}

SystemLinePill::SystemLinePill(ProviderContainer& container, SystemLinePillOptions options, QWidget* parent)
    : QWidget(parent), m_texts(std::move(options.texts)) {
    const AppPalette palette = ThemeContext::instance().palette();
    const BubbleColors colors = systemRowColors(palette);
    // With a callback its words replace options.text. Its action label is taken only if the caller
    // has already put a label, even an empty one, in the options; words alone do not create an
    // action.
    if (m_texts) {
        SystemLineTexts words = m_texts();
        options.text = std::move(words.text);
        if (options.actionLabel) options.actionLabel = std::move(words.actionLabel);
    }
    // A given icon turns the splitting off, so the text is then shown whole.
    LeadingStatusGlyph split = options.icon ? LeadingStatusGlyph{options.icon, options.text}
                                            : splitLeadingStatusGlyph(options.text);
    m_icon = split.icon;

    auto* outer = new QHBoxLayout(this);
    // These margins, the row's margins and the icon and action spacings are counted again in
    // resizeEvent, so a change here has to be made there too.
    outer->setContentsMargins(24, 16, 24, 16);
    auto* frame = new SystemPillFrame(this);
    outer->addWidget(frame, 0, Qt::AlignCenter);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);
    if (m_icon) {
        auto* icon = new QLabel(frame);
        icon->setPixmap(AppIcons::pixmap(*m_icon, 12, options.iconColor.value_or(colors.pillText()), devicePixelRatioF()));
        icon->setFixedSize(12, 12);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addSpacing(4);
    }
    m_text = new QLabel(split.text, frame);
    m_text->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    // Message text can reach this label, and plain format shows any markup in it literally where
    // QLabel's automatic detection might render it.
    m_text->setTextFormat(Qt::PlainText);
    setLabelColor(m_text, colors.pillText());
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    // Both parts are needed: a label without a handler, or a handler without a label, leaves the
    // pill without an action.
    if (options.actionLabel && options.onAction) {
        row->addSpacing(8);
        auto* label = new QLabel(*options.actionLabel);
        m_actionLabel = label;
        label->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall().copyWith({.weight = 500})));
        setLabelColor(label, palette.accent);
        m_action = new InkSurface(**container.read(schedulerProvider), label, {.onTap = std::move(options.onAction)},
                                  {.borderRadius = 999, .padding = QMargins(4, 4, 4, 4), .hover = InkHover::ink}, frame);
        row->addWidget(m_action, 0, Qt::AlignVCenter);
    }
}

QString SystemLinePill::shownText() const { return m_text->text(); }

// Fetches the words again after a language change. The widget keeps its size, so Qt need not send
// a resize event, and the handler is called directly to fit the label to the new words. Pills made
// from fixed text have no callback and stay as they are.
void SystemLinePill::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange || !m_texts) return;
    const SystemLineTexts words = m_texts();
    m_text->setText(m_icon ? splitLeadingStatusGlyph(words.text).text : words.text);
    if (m_actionLabel) m_actionLabel->setText(words.actionLabel);
    // The width the text may take depends on the words.
    QResizeEvent resized(size(), size());
    resizeEvent(&resized);
}

void SystemLinePill::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A wrapping label guesses a narrow width for itself; a text that fits stays on one line.
    int room = width() - 2 * 24 - 2 * 12;
    if (m_icon) room -= 12 + 4;
    if (m_action) room -= m_action->sizeHint().width() + 8;
    // A pill 400 pixels wide leaves 400 - 48 - 24 = 328 for the text, or 312 with an icon. A text
    // measuring 200 gets a minimum of 201 and stays on one line; one measuring 500 gets 312 and
    // wraps. In a very narrow pill the room can go negative, hence the lower bound of 0.
    const int natural = QFontMetrics(m_text->font()).horizontalAdvance(m_text->text()) + 1;
    m_text->setMinimumWidth(std::max(0, std::min(natural, room)));
}

SystemLinePill* makeSystemNoticeBubble(ProviderContainer& container, const QString& metaKind, QWidget* parent) {
    const BubbleColors colors = systemRowColors(ThemeContext::instance().palette());
    // The notice is worded from its kind on each call, while the lock's colour is fixed when the
    // pill is built.
    return new SystemLinePill(container,
                              {.texts = [metaKind] { return SystemLineTexts{encryptedNoticeLine(activeAppLocalizations(), metaKind)}; },
                               .icon = icons::kLock,
                               .iconColor = colors.encryptedAccent()},
                              parent);
}

SystemLinePill* makeSystemEventBubble(ProviderContainer& container, const Message& message, QWidget* parent) {
    // The callback holds copies of the metadata and the joined text, so it does not depend on the
    // message staying alive. A line made from the metadata follows the language; the fallback is
    // the message's own text and reads the same in each.
    return new SystemLinePill(container, {.texts = [metadata = message.metadata, fallback = joinedText(message)] {
                                              std::optional<QString> line;
                                              if (metadata) line = systemMessageLine(activeAppLocalizations(), metadata->get());
                                              return SystemLineTexts{line.value_or(fallback)};
                                          }},
                              parent);
}

QWidget* makeSystemMessageBubble(ProviderContainer& container, const Message& message, QWidget* parent) {
    const QString text = joinedText(message);
    // A message with nothing to show still yields a widget, of size zero, so callers need not
    // handle null.
    if (text.trimmed().isEmpty()) {
        auto* nothing = new QWidget(parent);
        nothing->setFixedSize(0, 0);
        return nothing;
    }
    // No icon is passed, so a status glyph at the start of the text becomes the pill's icon.
    return new SystemLinePill(container, {.text = text}, parent);
}

SystemLinePill* makeRecallNoticeRow(ProviderContainer& container, const Message& message,
                                    std::function<void(const Message&)> onReedit, QWidget* parent) {
    // The time is read once, so whether editing again is offered is settled when the row is built.
    const qint64 now = (*container.read(clockProvider))->nowMs();
    SystemLinePillOptions options{.texts = [] {
        const AppLocalizations& texts = activeAppLocalizations();
        return SystemLineTexts{texts.chatRecallNoticeSelf(), texts.chatRecallReedit()};
    }};
    // If the time or the recalled text rules it out, or there is no handler, the row shows the
    // notice alone.
    if (canReeditRecalled(now, recallNoticeRecalledAt(message), recallNoticeText(message)) && onReedit) {
        // The empty label only marks that an action is wanted; the pill's constructor fills in the
        // words from the callback above.
        options.actionLabel = QString();
        // The handler gets its own copy of the message, since the click comes long after this
        // function has returned.
        options.onAction = [onReedit = std::move(onReedit), message] { onReedit(message); };
    }
    return new SystemLinePill(container, std::move(options), parent);
}

QString placeholderSizeLabel(std::optional<qint64> size) {
    // A missing size, zero and negative values all read as unknown.
    if (!size || *size <= 0) return activeAppLocalizations().chatMediaUnknownSize();
    if (*size < 1024) return QStringLiteral("%1 B").arg(*size);
    // Units step by 1024 and keep one decimal above bytes: 1023 gives "1023 B", 1536 gives "1.5
    // KB" and 1572864 gives "1.5 MB". Larger files stay in MB.
    if (*size < 1048576) return QStringLiteral("%1 KB").arg(*size / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(*size / 1048576.0, 0, 'f', 1);
}

MediaPlaceholderBubble::MediaPlaceholderBubble(ProviderContainer& container, Message message, bool isMine,
                                               QWidget* parent)
    : QWidget(parent), m_container(container), m_message(std::move(message)), m_isMine(isMine) {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    const BubbleColors colors = systemRowColors(palette);
    // Only the first media fragment is described; later ones are passed over.
    std::optional<MediaFragment> media;
    for (const Fragment& fragment : m_message.fragments) {
        if (const auto* item = fragment.as<MediaFragment>()) {
            media = *item;
            break;
        }
    }

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(12, 4, 12, 4);
    m_shell = new QWidget(this);
    // Mouse events go through the shell to this widget, which checks the position against the
    // shell's geometry itself.
    m_shell->setAttribute(Qt::WA_TransparentForMouseEvents);
    outer->addWidget(m_shell, 0, m_isMine ? Qt::AlignRight : Qt::AlignLeft);
    auto* column = new QVBoxLayout(m_shell);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(0);
    const QFont body = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    // With no media to describe, a general line is all there is. Returning here leaves the viewer
    // URL unset.
    if (!media) {
        auto* line = new QLabel(texts.chatHistorySyncPlaceholderTapToView(), m_shell);
        line->setFont(body);
        setLabelColor(line, palette.textPrimary);
        column->addWidget(line);
        return;
    }
    // A missing name and an empty one both get the "unnamed" wording, which the viewer receives as
    // well.
    m_name = media->name && !media->name->isEmpty() ? *media->name : texts.chatMediaUnnamedFile();
    // Any kind other than these three gets the document icon.
    const int kindIcon = media->kind == QLatin1String("image")   ? icons::kImage
                         : media->kind == QLatin1String("video") ? icons::kMovie
                         : media->kind == QLatin1String("audio") ? icons::kMic
                                                                 : icons::kDescription;
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* icon = new QLabel(m_shell);
    icon->setPixmap(AppIcons::pixmap(kindIcon, 18, colors.placeholderKindIcon(), devicePixelRatioF()));
    head->addWidget(icon);
    auto* name = new QLabel(m_shell);
    name->setFont(body);
    setLabelColor(name, palette.textPrimary);
    // Only the label is shortened, to 360 pixels; m_name keeps the whole name for the viewer.
    name->setText(QFontMetrics(body).elidedText(m_name, Qt::ElideRight, 360));
    head->addWidget(name, 1);
    column->addLayout(head);
    column->addSpacing(4);
    auto* size = new QLabel(texts.chatMediaSizeTapToView(placeholderSizeLabel(media->size)), m_shell);
    size->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    setLabelColor(size, colors.tertiaryText());
    column->addWidget(size);

    // Other kinds get no URL, so the pointing hand appears only where a click opens something.
    if (media->kind == QLatin1String("image")) {
        m_viewerUrl = container.read(serviceEndpointsProvider)->resolveFileUrl(media->url);
        if (!m_viewerUrl.isEmpty()) setCursor(Qt::PointingHandCursor);
    }
}

void MediaPlaceholderBubble::tap() {
    // An empty URL means that this is not an image or that its address did not resolve.
    if (m_viewerUrl.isEmpty()) return;
    openFileViewer(m_container, this, ViewerContent{.type = ViewerContentType::image, .url = m_viewerUrl, .name = m_name});
}

void MediaPlaceholderBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The shell may take at most 70% of the window's width, not of the row's: 700 pixels in a
    // window of 1000.
    if (window()) m_shell->setMaximumWidth(int(window()->width() * 0.7));
}

// The fill covers the shell alone, so the rest of the row stays clear. Its colours are looked up
// on every paint and so follow the theme.
void MediaPlaceholderBubble::paintEvent(QPaintEvent*) {
    const BubbleColors colors = systemRowColors(ThemeContext::instance().palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_isMine ? colors.ownFill() : colors.peerFill());
    painter.drawRoundedRect(QRectF(m_shell->geometry()), 16, 16);
}

// The widget spans the whole row, so a release beside the shell has to be left out.
void MediaPlaceholderBubble::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_shell->geometry().contains(event->position().toPoint())) tap();
}

}  // namespace ostrel
