/*
 * Shows the encryption state of a direct chat as a small button that opens the details panel, and
 * takes no room when there is nothing to show. render() watches the status and maps it to a key;
 * showState() swaps the child, adjusts the fixed size and starts the fade. The key in m_shownKey
 * records what is on display, so an unchanged status keeps its button, and stateButton() uses it
 * to tell the button from the loading placeholder. m_status holds a value only while a status is
 * loaded, and openPanel() depends on that.
 */
#include "app/features/chat/presentation/encryption/chat_encryption_icon.h"

#include "app/core/crypto/e2ee_policy.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/presentation/encryption/chat_encryption_panel.h"
#include "app/features/chat/presentation/encryption/chat_encryption_visuals.h"
#include "app/features/chat/presentation/encryption/encryption_glyph.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace ostrel {

namespace {

constexpr int kEncryptionBox = 40;
constexpr int kEncryptionGlyphSize = 20;

// Helps render() decide whether a loading status deserves a placeholder. A null policy counts as
// off, like one that throws.
bool ownEncryptionOn(ProviderContainer& container) {
    try {
        const std::shared_ptr<E2EEPolicy> policy = *container.read(e2eePolicyProvider);
        return policy && policy->isEnabledSync();
    } catch (const std::exception&) {
        // The policy has not been read yet: counts as off.
        return false;
    }
}

/// The 40 × 40 button: the status glyph, centred, with a round hover fill.
class EncryptionStateButton final : public QAbstractButton {
public:
    // A button keeps one status for life; render() creates another button when the status changes.
    EncryptionStateButton(ChatEncryptionStatus status, QWidget* parent) : QAbstractButton(parent), m_status(status) {
        setFixedSize(kEncryptionBox, kEncryptionBox);
        setCursor(Qt::PointingHandCursor);
        const ChatEncryptionVisual visual = chatEncryptionVisual(status);
        applyTooltip();
        // The colour passed here is just a blank start; the followTheme() callback below supplies
        // the one that belongs to the status.
        auto* glyph = new EncryptionGlyph(visual.variant, kEncryptionGlyphSize, QColor(), this);
        glyph->move((kEncryptionBox - kEncryptionGlyphSize) / 2, (kEncryptionBox - kEncryptionGlyphSize) / 2);
        followTheme(glyph, [glyph, status] {
            glyph->setLook(glyph->variant(), chatEncryptionColor(ThemeContext::instance().palette(), status));
        });
        // Makes Qt repaint the button when the pointer enters or leaves, which the hover test in
        // paintEvent() needs.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        // Tooltip and accessible name are stored as finished strings, so they must be fetched
        // again when the language changes.
        if (event->type() == QEvent::LanguageChange) applyTooltip();
    }

    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().hoverFill);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    void applyTooltip() {
        const QString tooltip = chatEncryptionVisual(m_status).tooltip;
        setToolTip(tooltip);
        setAccessibleName(tooltip);
    }

    ChatEncryptionStatus m_status;
};

/// The grey locked glyph shown while the status loads.
QWidget* encryptionPlaceholder(QWidget* parent) {
    // A plain widget and not a button, so a click during loading opens nothing.
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("e2ee-loading"));
    box->setFixedSize(kEncryptionBox, kEncryptionBox);
    auto* glyph = new EncryptionGlyph(EncryptionGlyphVariant::locked, kEncryptionGlyphSize, QColor(), box);
    glyph->move((kEncryptionBox - kEncryptionGlyphSize) / 2, (kEncryptionBox - kEncryptionGlyphSize) / 2);
    followTheme(glyph, [glyph] { glyph->setLook(glyph->variant(), ThemeContext::instance().palette().textTertiary); });
    return box;
}

// Gives the key that also becomes the button's object name. Hidden yields an empty string, which
// render() takes as nothing to show.
QString encryptionStatusKey(ChatEncryptionStatus status) {
    switch (status) {
    case ChatEncryptionStatus::encrypted: return QStringLiteral("e2ee-encrypted");
    case ChatEncryptionStatus::selfOnPeerOff: return QStringLiteral("e2ee-selfOnPeerOff");
    case ChatEncryptionStatus::peerOnSelfOff: return QStringLiteral("e2ee-peerOnSelfOff");
    case ChatEncryptionStatus::unavailable: return QStringLiteral("e2ee-unavailable");
    case ChatEncryptionStatus::hidden: break;
    }
    return QString();
}

}  // namespace

ChatEncryptionIcon::ChatEncryptionIcon(ProviderContainer& container, QString chatId, std::optional<QString> peerId,
                                       bool isGroup, bool isAgent, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_chatId(std::move(chatId)),
      m_peerId(peerId.value_or(QString())),
      m_isGroup(isGroup),
      m_isAgent(isAgent) {
    setObjectName(QStringLiteral("chatEncryptionIcon"));
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    setFixedSize(0, 0);
    // Must come last: showState() adds its child to the layout created above. An absent peer id
    // has already become an empty string, which render() checks for.
    renderNow();
}

QSize ChatEncryptionIcon::sizeHint() const { return m_child ? QSize(kEncryptionBox, kEncryptionBox) : QSize(0, 0); }

QWidget* ChatEncryptionIcon::stateButton() const {
    return m_child && m_shownKey != QStringLiteral("e2ee-loading") ? m_child : nullptr;
}

void ChatEncryptionIcon::render() {
    // Groups and chats without a peer stay at the zero size set in the constructor, and no status
    // is watched for them.
    if (m_peerId.isEmpty() || m_isGroup) return;
    const ChatEncryptionKey key{m_chatId, QStringLiteral("direct"), m_peerId, m_isAgent};
    const AsyncValue<ChatEncryptionStatus> status = watch(chatEncryptionStatusProvider(key));
    // Checked before the value, so an error removes the icon whether or not a value is also
    // present.
    if (status.hasError()) {
        m_status.reset();
        showState(QString(), nullptr);
        return;
    }
    if (!status.hasValue()) {
        m_status.reset();
        if (ownEncryptionOn(container())) {
            // Tested before the placeholder is created, because showState() would accept the new
            // widget and restart the fade on every render while loading.
            if (m_shownKey != QStringLiteral("e2ee-loading")) showState(QStringLiteral("e2ee-loading"), encryptionPlaceholder(this));
        } else {
            showState(QString(), nullptr);
        }
        return;
    }
    const ChatEncryptionStatus current = status.value();
    m_status = current;
    const QString shown = encryptionStatusKey(current);
    // Keeps the present button and avoids a new fade. It also covers a hidden status when nothing
    // is shown yet, as both keys are empty then.
    if (shown == m_shownKey) return;
    if (shown.isEmpty()) {
        showState(QString(), nullptr);
        return;
    }
    auto* button = new EncryptionStateButton(current, this);
    button->setObjectName(shown);
    connect(button, &QAbstractButton::clicked, this, &ChatEncryptionIcon::openPanel);
    showState(shown, button);
}

void ChatEncryptionIcon::showState(const QString& key, QWidget* child) {
    // Clearing what is already clear needs no work. A call that brings a child always goes on, so
    // callers must compare keys first.
    if (key == m_shownKey && !child) return;
    if (m_child) {
        // deleteLater() keeps the old child alive until control returns to the event loop, so it
        // is hidden now to vanish at once.
        m_child->hide();
        m_child->deleteLater();
    }
    m_shownKey = key;
    m_child = child;
    if (m_fade) {
        // A fade still running belongs to the child just replaced, so it is stopped before the
        // next one begins.
        m_fade->stop();
        m_fade->deleteLater();
        m_fade = nullptr;
    }
    if (!child) {
        setFixedSize(0, 0);
        return;
    }
    setFixedSize(kEncryptionBox, kEncryptionBox);
    layout()->addWidget(child);
    child->show();
    // The new state fades in over 150 ms, linearly.
    auto* effect = new QGraphicsOpacityEffect(child);
    effect->setOpacity(0);
    child->setGraphicsEffect(effect);
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(150);
    // With the effect as context object, the connection ends when the effect is destroyed, so a
    // late value cannot reach a deleted one.
    connect(m_fade, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
    // Removing the effect also deletes it; from then on the child paints directly, without the
    // detour through an offscreen image.
    connect(m_fade, &QVariantAnimation::finished, child, [child] { child->setGraphicsEffect(nullptr); });
    m_fade->start();
}

void ChatEncryptionIcon::openPanel() {
    // Without a loaded status there is nothing to hand to the panel. The key below has to match
    // the one in render(), so that both refer to the same chat status.
    if (!m_status) return;
    const ChatEncryptionKey key{m_chatId, QStringLiteral("direct"), m_peerId, m_isAgent};
    auto* panel = new ChatEncryptionPanel(container(), *m_status, key, m_isAgent);
    fireAndForget(pushAsModal(container(), this, panel, activeAppLocalizations().chatEncryptionStatusTitle()),
                  QStringLiteral("chatEncryptionPanel"));
}

}  // namespace ostrel
