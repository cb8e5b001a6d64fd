/*
 * Merges quick phrases, recent commands and pins into one ordered candidate list and shows it as
 * rows in a card. render() rebuilds the rows each time and stores them beside the candidates in
 * the same order, so m_highlighted indexes both. setQuery() and a theme change lead straight to
 * it; the owner moves the highlight and picks through the row. Picks and menu requests leave
 * through the two callbacks, and contentChanged tells listeners of a rebuild.
 */
#include "app/features/chat/presentation/slash_command_overlay.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/elided_label.h"
#include "app/features/chat/logic/quick_commands_notifier.h"
#include "app/features/chat/logic/slash_command_notifiers.h"
#include "app/features/chat/presentation/composer_picker_card.h"
#include "app/framework/state/providers.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// simplified() folds line breaks and runs of spaces into single spaces, so a phrase of several
// lines still fits one: "a\n  b" shows as "a b".
ElidedLabel* slashLine(const QString& text, const AppTextStyle& style, const QColor& colour) {
    auto* label = new ElidedLabel(text.simplified());
    label->setFont(ThemeContext::instance().font(style));
    label->setColor(colour);
    return label;
}

}  // namespace

// Gives the same list as render() without a widget: both load the three sources first and pass
// them to the same ordering call.
QList<SlashCandidate> slashCandidatesFor(ProviderContainer& container, const QString& query) {
    auto& phrases = container.read(quickCommandsProvider);
    auto& recents = container.read(slashRecentsProvider);
    auto& pins = container.read(slashPinsProvider);
    phrases.ensureLoaded();
    recents.ensureLoaded();
    pins.ensureLoaded();
    return orderSlashCandidates(phrases.state(), pins.state(), query, recents.state());
}

// A missing description and an empty one are treated alike, so a pick writes the command in both
// cases.
QString slashPickText(const SlashCandidate& candidate) {
    return candidate.description && !candidate.description->isEmpty() ? *candidate.description : candidate.cmd;
}

SlashCommandOverlay::SlashCommandOverlay(ProviderContainer& container, std::function<void(const QString&)> onPick,
                                         std::function<void(const QString&, QPointF)> onMenu, QWidget* parent)
    : ConsumerWidget(container, parent), m_onPick(std::move(onPick)), m_onMenu(std::move(onMenu)) {
    setObjectName(QStringLiteral("slashCommandOverlay"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new ComposerPickerCard(this);
    layout->addWidget(m_card);
    // Rows take their fonts and colours when built, so a new theme needs new rows. The candidates
    // stay the same, and so the highlight survives.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &SlashCommandOverlay::renderNow);
}

void SlashCommandOverlay::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    renderNow();
}

void SlashCommandOverlay::render() {
    auto& phrases = watch(quickCommandsProvider);
    auto& recents = watch(slashRecentsProvider);
    auto& pins = watch(slashPinsProvider);
    phrases.ensureLoaded();
    recents.ensureLoaded();
    pins.ensureLoaded();
    const QList<SlashCandidate> candidates = orderSlashCandidates(phrases.state(), pins.state(), m_query, recents.state());
    QStringList names;
    for (const SlashCandidate& candidate : candidates) names.append(candidate.cmd);
    // The key holds the names in order. With "/a|/b" turning into "/b|/a" the highlighted index
    // would mean another command, so it resets to -1; a changed description or pin alone leaves
    // it.
    const QString key = names.join(QLatin1Char('|'));
    if (!m_keyKnown || key != m_key) m_highlighted = -1;
    // An empty list also has an empty key, so this flag tells the first render from an unchanged
    // empty list.
    m_keyKnown = true;
    m_key = key;
    m_candidates = candidates;

    const AppPalette palette = ThemeContext::instance().palette();
    QList<ComposerPickerRow*> rows;
    for (const SlashCandidate& candidate : candidates) {
        auto* title = new QWidget;
        auto* lines = new QVBoxLayout(title);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(0);
        lines->addWidget(slashLine(candidate.cmd, AppTextStyles::bodyMedium(), palette.textPrimary));
        const QString content = candidate.description.value_or(QString());
        if (!content.isEmpty()) lines->addWidget(slashLine(content, AppTextStyles::bodySmall(), palette.textTertiary));
        // The row's callbacks outlive this loop, so they capture copies and not the candidate
        // reference.
        const QString text = slashPickText(candidate);
        const QString command = candidate.cmd;
        rows.append(new ComposerPickerRow(nullptr, title, candidate.pinned,
                                          [this, text] {
                                              if (m_onPick) m_onPick(text);
                                          },
                                          [this, command](QPointF global) {
                                              if (m_onMenu) m_onMenu(command, global);
                                          }));
    }
    m_rows = rows;
    if (rows.isEmpty()) m_card->setBody(new QWidget);
    else m_card->setBody(composerPickerList(rows));
    // The fresh rows are not told of m_highlighted when built, so a kept highlight is set again
    // here, before listeners hear of the change.
    applyHighlight();
    Q_EMIT contentChanged();
}

void SlashCommandOverlay::moveHighlight(int delta) {
    m_highlighted = movePickerHighlight(m_highlighted, delta, int(m_candidates.size()));
    applyHighlight();
    // Relies on rows being kRowExtent high below an offset of 8: row 3 spans 8 + 3 * 36 = 116 to
    // 152. With no highlight there is nothing to scroll to.
    if (m_highlighted >= 0) m_card->revealBand(8 + m_highlighted * kRowExtent, kRowExtent);
}

bool SlashCommandOverlay::pickHighlighted() {
    if (m_highlighted < 0 || m_highlighted >= m_rows.size()) return false;
    m_rows[m_highlighted]->tap();
    return true;
}

// Visits every row, which also clears the previous highlight; -1 matches none and clears them all.
void SlashCommandOverlay::applyHighlight() {
    for (int i = 0; i < m_rows.size(); ++i) m_rows[i]->setHighlighted(i == m_highlighted);
}

}  // namespace ostrel
