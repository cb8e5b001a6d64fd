#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"

#include "app/core/providers/locale_pref.h"
#include "app/core/text/permission_receipt.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>

namespace ostrel {

namespace {

constexpr int kResultIconSide = 12;

int permissionOutcomeIcon(PermissionReceiptOutcome outcome) {
    switch (outcome) {
    case PermissionReceiptOutcome::allowed:
    case PermissionReceiptOutcome::autoAllowed: return 0xE15A;
    case PermissionReceiptOutcome::denied:
    case PermissionReceiptOutcome::autoDenied: return 0xE0E1;
    case PermissionReceiptOutcome::failed: return 0xF02A0;
    case PermissionReceiptOutcome::expired: return 0xE556;
    }
    return 0xE15A;
}

/// The text at `key` of the metadata, else of its "payload" object.
std::optional<QString> permissionResultField(const Json& metadata, const Json* payload, std::string_view key) {
    if (std::optional<QString> own = jsonOptString(metadata, key)) return own;
    if (payload) return jsonOptString(*payload, key);
    return std::nullopt;
}

}  // namespace

PermissionResultContent permissionResultContent(const AppLocalizations& l10n, const Message& message) {
    const Json metadata = message.metadata && (*message.metadata)->is_object() ? **message.metadata : Json::object();
    const Json* payload = jsonObject(metadata, "payload");
    const std::optional<QString> outcome = permissionResultField(metadata, payload, "outcome");
    const std::optional<QString> operation = permissionResultField(metadata, payload, "operation");
    if (outcome && operation) {
        if (const std::optional<PermissionReceiptOutcome> known = normalizePermissionOutcome(*outcome))
            return {permissionReceiptLine(l10n, *known, operationLabel(l10n, *operation)), permissionOutcomeIcon(*known)};
    }
    QString text;
    for (const Fragment& fragment : message.fragments)
        if (const TextFragment* part = fragment.as<TextFragment>()) text += part->text;
    if (text.isEmpty()) text = l10n.agentPermissionResultGeneric();
    return {text, std::nullopt};
}

PermissionResultBubble::PermissionResultBubble(const Message& message, QWidget* parent)
    : QWidget(parent), m_content(permissionResultContent(appL10n(), message)) {
    setObjectName(QStringLiteral("perm-result-") + message.id);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 16, 24, 16);
    m_pill = new QWidget(this);
    m_pill->setObjectName(QStringLiteral("permission-result-pill"));
    m_pill->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(m_pill);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);
    if (m_content.icon) {
        m_icon = new QLabel(m_pill);
        m_icon->setFixedSize(kResultIconSide, kResultIconSide);
        row->addWidget(m_icon, 0, Qt::AlignVCenter);
        row->addSpacing(4);
    }
    m_text = new QLabel(m_content.text, m_pill);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    outer->addWidget(m_pill, 0, Qt::AlignCenter);
    applyLook();
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { applyLook(); });
}

void PermissionResultBubble::applyLook() {
    const AppPalette palette = ThemeContext::instance().palette();
    m_pill->setStyleSheet(QStringLiteral("QWidget#permission-result-pill { background: %1; border-radius: %2px; }")
                              .arg(palette.skeleton.name(QColor::HexArgb))
                              .arg(m_pill->sizeHint().height() / 2));
    m_text->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    QPalette colours = m_text->palette();
    colours.setColor(QPalette::WindowText, palette.textSecondary);
    m_text->setPalette(colours);
    if (m_icon) m_icon->setPixmap(AppIcons::pixmap(*m_content.icon, kResultIconSide, palette.textSecondary, devicePixelRatioF()));
}

}  // namespace ostrel
