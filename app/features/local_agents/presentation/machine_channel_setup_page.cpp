/*
 * Builds the page that offers a copyable text for connecting a terminal tool, then keeps the
 * changing part of it current. The constructor lays out the fixed lines once, in a scrolling
 * column, and leaves an empty slot between them. render() reads the channel state and the file
 * paths from their providers, derives the lead line and the text from them, and refills the slot
 * when either differs from what is shown. The slot holds the lead line and below it either the
 * text block or the bordered waiting box.
 */
#include "app/features/local_agents/presentation/machine_channel_setup_page.h"

#include "app/core/router/modal_navigation.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_setup_texts.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The style is captured by reference and read again on theme changes, so it must live at least as
// long as the label.
QLabel* setupLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent,
                   const QString& name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    followTheme(label, [label, &style, role] {
        label->setFont(ThemeContext::instance().font(style));
        // Starts from the label's own palette so that the other colour roles stay as they are.
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

}  // namespace

MachineChannelPathsPending::MachineChannelPathsPending(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("machineChannelPathsPending"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(setupLabel(activeAppLocalizations().machineChannelSetupPreparing(), AppTextStyles::bodySmall(),
                                 &AppPalette::textSecondary, this, QStringLiteral("machineChannelPreparing")));
}

void MachineChannelPathsPending::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeContext::instance().palette().border, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: at width 200 the path runs from 0.5 to 199.5 and the stroke fills the outermost
    // pixel columns.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

MachineChannelSetupPage::MachineChannelSetupPage(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("machineChannelSetupPage"));
    const AppLocalizations& texts = activeAppLocalizations();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Has no parent yet; the scroll area takes ownership in setWidget() below.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(12);
    column->addWidget(setupLabel(texts.machineChannelSetupHeadline(), AppTextStyles::titleMedium(), &AppPalette::textPrimary,
                                 body, QStringLiteral("machineChannelSetupHeadline")));
    column->addWidget(setupLabel(texts.machineChannelSetupIntro(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary,
                                 body, QStringLiteral("machineChannelSetupIntro")));
    column->addWidget(setupLabel(texts.machineChannelRunningRequired(), AppTextStyles::labelSmall(),
                                 &AppPalette::textTertiary, body, QStringLiteral("machineChannelRunningRequired")));
    auto* slot = new QWidget(body);
    m_slot = new QVBoxLayout(slot);
    m_slot->setContentsMargins(0, 8, 0, 0);
    m_slot->setSpacing(8);
    column->addWidget(slot);
    column->addWidget(setupLabel(texts.machineChannelSetupRestartHint(), AppTextStyles::bodySmall(),
                                 &AppPalette::textSecondary, body, QStringLiteral("machineChannelSetupRestartHint")));
    // Takes up spare height, so the lines stay together at the top of a tall page.
    column->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which switches the background fill of its widget on.
    body->setAutoFillBackground(false);
    outer->addWidget(scroll);
}

void MachineChannelSetupPage::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    // Both providers are watched before the early return below, so a pass that changes nothing
    // still depends on both.
    const bool firstTool = *watch(machineChannelStateProvider) == MachineChannelState::unactivated;
    const std::optional<MachineChannelPaths> paths = *watch(machineChannelAssetsProvider);
    m_lead = firstTool ? texts.machineChannelSetupPaste() : texts.machineChannelSetupAnother();
    m_offered = !paths ? QString() : firstTool ? machineChannelInstallText(*paths) : machineChannelSeparateAgentText(*paths);
    // The zero character keeps the two parts apart, so "ab" + "c" and "a" + "bc" give different
    // keys. It also makes the key non-empty, so the first pass differs from the empty m_shownKey
    // and fills the slot.
    const QString key = m_lead + QChar(0) + m_offered;
    if (key == m_shownKey) return;
    m_shownKey = key;
    // A layout item does not own its widget, so the two are deleted separately.
    while (QLayoutItem* item = m_slot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* slot = m_slot->parentWidget();
    m_slot->addWidget(setupLabel(m_lead, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, slot,
                                 QStringLiteral("machineChannelSetupLead")));
    if (!paths) {
        m_slot->addWidget(new MachineChannelPathsPending(slot));
        // Once the paths arrive, the offered text changes the key and a later pass replaces the
        // box with the block.
        return;
    }
    auto* block = new CommandLineBlock(container(), m_offered, {}, slot);
    block->setObjectName(QStringLiteral("machineChannelSetupText"));
    m_slot->addWidget(block);
}

QCoro::Task<void> openMachineChannelSetupPage(ProviderContainer& container, QWidget* context) {
    auto* page = new MachineChannelSetupPage(container);
    auto pushing = pushAsModal(container, context, page, QStringLiteral("SKILL.md"));
    co_await std::move(pushing);
}

}  // namespace ostrel
