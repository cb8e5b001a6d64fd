/*
 * Builds the page explaining a direct chat's encryption status and runs the turn-on flow from it.
 * The constructor lays everything out once for the status it is given, so a later status change
 * needs a new panel, while theme changes reach the labels and the glyph through followTheme
 * callbacks. The page chrome joins the same outer column at the first show. A tap on the button
 * starts enable(), a coroutine that can outlive the panel, so everything it needs after its wait
 * is held in locals.
 */
#include "app/features/chat/presentation/encryption/chat_encryption_panel.h"

#include "app/core/providers/prekey_publication_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_button.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/presentation/encryption/chat_encryption_visuals.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <cmath>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

// Hands out the turn-on action as a value, so another enabler can take its place without touching
// the panel. The container arrives as an argument at call time, so the stored function holds none
// itself.
const Provider<ChatEncryptionEnabler> chatEncryptionEnablerProvider{
    QStringLiteral("chatEncryptionEnablerProvider"), [](Ref&) {
        return ChatEncryptionEnabler([](ProviderContainer& container) { return setE2eeEnabled(container, true); });
    }};

namespace {

// Makes a centred, wrapping label that restyles itself on theme changes. A weight of 0 keeps the
// style's own weight, and a line height of 0 or less keeps the font's natural spacing. The style
// is captured by reference, so it has to outlive the label.
QLabel* encryptionPanelLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent,
                             int weight = 0, qreal lineHeight = 0) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setTextFormat(Qt::RichText);
    // Font, colour and text are set only in this callback. The text belongs here too, because its
    // line-height percentage depends on the font just resolved.
    followTheme(label, [label, text, &style, role, weight, lineHeight] {
        const QFont font = ThemeContext::instance().font(weight ? style.copyWith({.weight = weight}) : style);
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
        // The label parses its text as rich text, so characters such as < and & in a translation
        // or an error message must be escaped to appear literally.
        const QString escaped = text.toHtmlEscaped();
        if (lineHeight <= 0) {
            label->setText(escaped);
            return;
        }
        // The line height is a multiple of the font size; rich text scales the font's own spacing.
        const QFontMetricsF metrics(font);
        // With a multiple of 1.6, a font of 16 pixels and a line spacing of 20, the wanted height
        // is 25.6 pixels, which is 128 percent of the font's spacing.
        const int percent = int(std::lround(lineHeight * QFontInfo(font).pixelSize() / metrics.lineSpacing() * 100));
        // The text is substituted last, so a percent sign followed by a digit inside it is not
        // taken for a placeholder.
        label->setText(QStringLiteral("<div style=\"line-height:%1%\">%2</div>").arg(percent).arg(escaped));
    });
    return label;
}

/// The legend: the encrypted sample bubble beside the sentence explaining it, on a framed card.
class EncryptionLegendCard final : public QWidget {
public:
    explicit EncryptionLegendCard(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(12);
        row->addWidget(new EncryptedSampleBubble(this), 0, Qt::AlignTop);
        QLabel* legend = encryptionPanelLabel(activeAppLocalizations().chatEncryptionBubbleLegend(),
                                              AppTextStyles::bodySmall(), &AppPalette::textSecondary, this, 0, 1.5);
        // The helper centres its labels; this one sits beside the bubble and reads from the left.
        // The bubble is pinned to the top, so it stays level with the first lines when the
        // sentence wraps.
        legend->setAlignment(Qt::AlignLeft);
        row->addWidget(legend, 1);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the centre of a one-pixel outline on pixel centres, so it
        // stays sharp and inside the widget.
        paintBoxDecoration(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                           {.color = palette.card, .radius = 12, .borderColor = palette.border, .borderWidth = 1});
    }
};

}  // namespace

// The container is kept by reference and must outlive the panel. The key is kept so that enable()
// can refresh this chat's status; the status itself is not stored.
ChatEncryptionPanel::ChatEncryptionPanel(ProviderContainer& container, ChatEncryptionStatus status,
                                         ChatEncryptionKey key, bool isAgent, QWidget* parent)
    : QWidget(parent), m_container(container), m_key(std::move(key)) {
    setObjectName(QStringLiteral("chatEncryptionPanel"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(list);
    outer->setContentsMargins(24, 32, 24, 32);
    auto* content = new QWidget(list);
    // Limits the line length on wide windows: a 400 pixel viewport leaves 352 after the side
    // margins, while one of 600 would leave 552 and is held to 440.
    content->setMaximumWidth(440);
    outer->addWidget(content, 1, Qt::AlignTop);

    const ChatEncryptionVisual visual = chatEncryptionVisual(status);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* glyph = new EncryptionGlyph(visual.variant, 48, chatEncryptionColor(ThemeContext::instance().palette(), status),
                                      content);
    // The colour passed to the constructor is a one-time value, so the glyph has to be recoloured
    // from the new palette when the theme changes.
    followTheme(glyph, [glyph, status] {
        glyph->setLook(glyph->variant(), chatEncryptionColor(ThemeContext::instance().palette(), status));
    });
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    QLabel* headline = encryptionPanelLabel(visual.headline, AppTextStyles::titleMedium(), &AppPalette::textPrimary, content, 700);
    headline->setObjectName(QStringLiteral("chatEncryptionHeadline"));
    column->addWidget(headline);
    column->addSpacing(16);
    QLabel* body = encryptionPanelLabel(chatEncryptionBody(status, isAgent), AppTextStyles::bodyLarge(),
                                        &AppPalette::textSecondary, content, 0, 1.6);
    body->setObjectName(QStringLiteral("chatEncryptionBody"));
    column->addWidget(body);
    // Encryption is on but this device's keys did not reach the service: say why, while the
    // publication keeps trying.
    const PrekeyPublicationState publication = m_container.read(prekeyPublicationStateProvider).state();
    // This does not depend on the chat's status, so the failure can appear beside any headline.
    // The state is read once, and an open panel keeps what it showed at construction.
    if (publication.status == PrekeyPublicationStatus::failed) {
        column->addSpacing(12);
        QLabel* failure = encryptionPanelLabel(activeAppLocalizations().chatEncryptionEnableFailed(humanError(publication.error)),
                                               AppTextStyles::bodySmall(), &AppPalette::danger, content);
        failure->setObjectName(QStringLiteral("chatEncryptionPublicationFailure"));
        column->addWidget(failure);
    }
    // In the other statuses m_enableButton stays null, which callers of enableButton() must
    // expect.
    if (status == ChatEncryptionStatus::peerOnSelfOff) {
        column->addSpacing(32);
        m_enableButton = AppButton::primary(
            activeAppLocalizations().chatEncryptionEnableCta(),
            [this] { fireAndForget(enable(), QStringLiteral("chatEncryptionEnable")); }, {.fullWidth = true}, content);
        column->addWidget(m_enableButton);
    }
    column->addSpacing(32);
    column->addWidget(new EncryptionLegendCard(content));
    // The scroll area takes ownership of the list here. The list's layout has to exist before this
    // call, or the content would not show.
    scroll->setWidget(list);
    m_column->addWidget(scroll);
}

void ChatEncryptionPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times, but the chrome must go into the column once. The flag is
    // set before the call, so a show event arriving during placement cannot add it again.
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    placeGroupPageChrome(m_container, this, m_column, activeAppLocalizations().chatEncryptionStatusTitle());
}

void ChatEncryptionPanel::setEnabling(bool enabling) {
    m_enabling = enabling;
    // enable() is public and may run on a panel without a button.
    if (m_enableButton) m_enableButton->setLoading(enabling);
}

QCoro::Task<void> ChatEncryptionPanel::enable() {
    if (m_enabling) co_return;
    setEnabling(true);
    // The panel may be destroyed during the wait, after which no member can be read. The guarded
    // pointer detects that, and the container pointer and the key are copied into the coroutine's
    // frame.
    QPointer<ChatEncryptionPanel> self(this);
    ProviderContainer* owner = &m_container;
    const ChatEncryptionKey key = m_key;
    // A local copy of the function keeps its captures alive for as long as the task it returns is
    // suspended.
    const ChatEncryptionEnabler enabler = *owner->read(chatEncryptionEnablerProvider);
    QCoro::Task<E2eeToggleResult> turningOn = enabler(*owner);
    const E2eeToggleResult result = co_await std::move(turningOn);
    // The panel is tested first, so the container is touched only while the panel that refers to
    // it still exists.
    if (!self || owner->isDisposed()) co_return;
    self->setEnabling(false);
    const AppLocalizations& texts = activeAppLocalizations();
    const PageContext page{self.data(), QPointer<QObject>(self.data())};
    switch (result.status) {
    case E2eeToggleStatus::enabled:
        showPageSnack(*owner, page, texts.chatEncryptionEnabledToast(), AppSnackType::success);
        // The status is invalidated before the page closes, so the chat's lock does not keep the
        // old one. Popping comes last because it may take the panel down.
        owner->invalidate(chatEncryptionStatusProvider(key));
        if (const std::shared_ptr<PageNavigator> navigator = *owner->read(pageNavigatorProvider))
            navigator->popRoot(self.data(), QVariant());
        break;
    // After a timeout or a failure the page stays open with its button out of the loading state,
    // so the user can try again.
    case E2eeToggleStatus::enableTimeout:
        showPageSnack(*owner, page, texts.chatEncryptionEnableTimeout(), AppSnackType::info);
        break;
    case E2eeToggleStatus::enableFailed:
        showPageSnack(*owner, page, texts.chatEncryptionEnableFailed(humanError(result.error)), AppSnackType::error);
        break;
    // These are results of turning encryption off, which this flow does not request. Without a
    // default branch, a compiler can point out a newly added status.
    case E2eeToggleStatus::disabled:
    case E2eeToggleStatus::disableFailed: break;
    }
}

}  // namespace ostrel
