/*
 * Shows the export page as one of three views, chosen in render() from the task state of the
 * export controller: the chat picker, the progress of a running export, or its result. The
 * picker's widgets are built on entering that view and then only updated, while the other two are
 * rebuilt on each render. The chosen ids live in m_selected and the last listing in m_chats; both
 * must be set before syncSelection() derives the counts, the checks and the button state from
 * them. Exporting hands the chosen chats to the controller, whose state then drives the page.
 */
#include "app/features/chat_archive/presentation/desktop/archive_export_desktop.h"

#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/shell/desktop_shortcut_actions.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_export_controller.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "app/features/chat_archive/logic/archive_task_state.h"
#include "app/features/chat_archive/presentation/desktop/archive_notices.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Font and colour are looked up inside the callback, not once outside it, so each run takes the
// theme of that moment. The label has no parent yet; the caller must place it in a layout or
// footer.
QLabel* smallSecondary(const QString& text) {
    auto* label = new QLabel(text);
    followTheme(label, [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        // Works on a copy of the label's palette and replaces the text colour alone, leaving its
        // other colours as they were.
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        label->setPalette(colours);
    });
    return label;
}

// Adding a button to the layout makes the row its parent, so the buttons are deleted with the row.
// They appear in list order.
QWidget* buttonRow(QList<QWidget*> buttons) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* button : buttons) layout->addWidget(button);
    return row;
}

// The type is tested before the agent flag, so a group or self chat keeps its own kind even when
// the flag is set.
QString pickerKind(const ArchivableChat& chat) {
    if (chat.type == QLatin1String("group")) return QStringLiteral("group");
    if (chat.type == QLatin1String("self")) return QStringLiteral("self");
    if (chat.isAgent) return QStringLiteral("agent");
    return QStringLiteral("friend");
}

}  // namespace

ArchiveExportDesktop::ArchiveExportDesktop(ProviderContainer& container, std::optional<QString> initialChatId,
                                           QWidget* parent)
    : ConsumerWidget(container, parent), m_initialChatId(std::move(initialChatId)) {
    setObjectName(QStringLiteral("archiveExportDesktop"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

ArchiveExportDesktop::~ArchiveExportDesktop() = default;

// Remembers which view is on screen; renderPicker() relies on this to tell whether its widgets
// already stand, so views should be swapped through here.
void ArchiveExportDesktop::show(View view, QWidget* content, QWidget* footer) {
    m_view = view;
    replaceArchivePageBody(m_column, m_content, m_footer, content, footer);
}

void ArchiveExportDesktop::render() {
    ArchiveTaskController& controller = watch(chatArchiveExportControllerProvider);
    // A copy is taken, so the view is built from one consistent state even if the controller moves
    // on meanwhile.
    const ArchiveTaskState task = controller.state();
    switch (task.phase) {
    case ArchiveTaskPhase::running: renderRunning(task); return;
    case ArchiveTaskPhase::done: renderDone(task); return;
    // A failed or cancelled task lands here too, which brings the user back to the picker to try
    // again.
    default: renderPicker(); return;
    }
}

void ArchiveExportDesktop::renderRunning(const ArchiveTaskState& task) {
    const AppLocalizations& l10n = activeAppLocalizations();
    // A task without a phase counts as collecting text, matching archivePhaseLabel(). The chat
    // title is shown in that phase alone, and only when there is one.
    const bool textPhase = !task.exportPhase || *task.exportPhase == ArchiveExportPhase::text;
    const std::optional<QString> detail = textPhase && !task.currentTitle.isEmpty()
                                              ? std::optional<QString>(l10n.archiveExportingTitle(task.currentTitle))
                                              : std::nullopt;
    // The counter text comes straight from the task, so 3 done of 10 reads "3 / 10".
    auto* block = new ArchiveProgressBlock(task.progress(), archivePhaseLabel(task.exportPhase),
                                           QStringLiteral("%1 / %2").arg(task.done).arg(task.total), detail);
    auto* padded = new QWidget;
    auto* inner = new QVBoxLayout(padded);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->addWidget(block);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    column->addWidget(new PanelCard({padded}));
    column->addStretch(1);

    ProviderContainer* owner = &container();
    // Asks the controller to cancel and leaves the page open. The handler captures the container,
    // not the page, as it needs nothing else.
    auto* cancel = AppButton::neutral(l10n.archiveExportCancelAction(), [owner] {
        owner->read(chatArchiveExportControllerProvider).cancel();
    });
    cancel->setObjectName(QStringLiteral("archiveExportCancel"));
    // Closes the page without touching the task, so the export carries on in the controller.
    auto* keep = AppButton::primary(l10n.archiveKeepRunning(), [this, owner] { popModalResult(*owner, this, QVariant()); },
                                    {.size = AppButtonSize::medium});
    keep->setObjectName(QStringLiteral("archiveKeepRunning"));
    show(View::running, body, new DesktopModalFooter({}, buttonRow({cancel, keep})));
}

void ArchiveExportDesktop::renderDone(const ArchiveTaskState& task) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(0);
    // A finished task may carry no outcome; the summary then says zero chats and zero messages
    // instead of reading an empty optional.
    const qint64 chats = task.exportOutcome ? task.exportOutcome->manifest.conversationCount : 0;
    const qint64 messages = task.exportOutcome ? task.exportOutcome->manifest.messageCount : 0;
    column->addWidget(new ArchiveDoneHeader(l10n.archiveExportDoneTitle(), l10n.archiveExportDoneSummary(chats, messages)));
    // The file chip here and the reveal button below both need the landed path, so without one the
    // page offers neither.
    if (task.landedPath) {
        column->addSpacing(20);
        column->addWidget(new ArchiveFileChip(*task.landedPath));
    }
    if (task.exportOutcome && task.exportOutcome->manifest.mediaExpired > 0) {
        column->addSpacing(12);
        column->addWidget(new ArchiveMediaExpiredNotice(task.exportOutcome->manifest.mediaExpired));
    }
    column->addStretch(1);

    ProviderContainer* owner = &container();
    QList<QWidget*> buttons;
    if (task.landedPath) {
        // The path is copied into the handler because the task state passed to this method is gone
        // by the time of a click.
        auto* reveal = AppButton::neutral(FinderService::revealLabel(l10n), [owner, path = *task.landedPath] {
            FinderService finder(*owner->read(methodChannelBusProvider));
            fireAndForget(finder.revealInFinder(path), QStringLiteral("archive_export.reveal"));
        });
        reveal->setObjectName(QStringLiteral("archiveRevealButton"));
        buttons.append(reveal);
    }
    // Clears the finished task, moves to the downloads and closes the page, in that order. The
    // reveal button, by contrast, leaves both task and page as they are.
    auto* view = AppButton::primary(l10n.archiveViewInFiles(), [this, owner] {
        owner->read(chatArchiveExportControllerProvider).reset();
        desktopSwitchToDownloads(*owner);
        popModalResult(*owner, this, QVariant());
    }, {.size = AppButtonSize::medium});
    view->setObjectName(QStringLiteral("archiveViewInFiles"));
    buttons.append(view);
    show(View::done, body, new DesktopModalFooter({}, buttonRow(buttons)));
}

void ArchiveExportDesktop::renderPicker() {
    const AppLocalizations& l10n = activeAppLocalizations();
    // Watched on every picker render, not only when the widgets are built, so that a changed
    // listing keeps reaching the page.
    const AsyncValue<QList<ArchivableChat>> listing = watch(archivableConversationsProvider);
    // Later renders skip this block and only feed the existing widgets. Coming back from the
    // running or done view builds them anew, while the selection survives in its member.
    if (m_view != View::picker) {
        ProviderContainer* owner = &container();
        AsyncValueView<QList<ArchivableChat>>::Builders builders;
        builders.data = [this](const QList<ArchivableChat>& chats) { return buildList(chats); };
        builders.isEmpty = [](const QList<ArchivableChat>& chats) { return chats.isEmpty(); };
        builders.empty = [] { return new EmptyState(icons::kInbox, activeAppLocalizations().archiveNothingToExport()); };
        builders.onRetry = [owner] { owner->invalidate(archivableConversationsProvider); };
        auto* list = new AsyncValueView<QList<ArchivableChat>>(std::move(builders));
        m_listView = list;
        auto* summary = smallSecondary(QString());
        summary->setObjectName(QStringLiteral("archiveSelectedSummary"));
        m_summary = summary;
        auto* exporting = AppButton::primary(l10n.archiveExportAction(), [this] { exportSelected(); },
                                             {.size = AppButtonSize::medium});
        exporting->setObjectName(QStringLiteral("archiveExportButton"));
        m_exportButton = exporting;
        show(View::picker, list, new DesktopModalFooter({summary}, exporting));
    }
    // While the listing holds no value, as on a first load, the selection stays unseeded and
    // m_chats keeps what it had.
    if (const std::shared_ptr<const QList<ArchivableChat>> chats = listing.valueOrNull()) {
        // Seeding happens once per page, so a refreshed listing does not undo what the user has
        // ticked. It must come before the list gets its value, because buildList() copies
        // m_selected into the picker.
        if (!m_seeded) seed(*chats);
        m_chats = *chats;
    }
    // The cast holds because m_listView is assigned only in the block above, with exactly this
    // type.
    static_cast<AsyncValueView<QList<ArchivableChat>>*>(m_listView)->setValue(listing);
    syncSelection();
}

// Builds the select-all row and the picker and keeps both in members, through which
// syncSelection() updates them later. The counts in the rows are those of the listing passed in.
QWidget* ArchiveExportDesktop::buildList(const QList<ArchivableChat>& chats) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* all = new SelectAllRow(l10n.archiveSelectAllRow(), l10n.archiveConversationCount(chats.size()),
                                 [this] { toggleAll(); });
    m_allRow = all;
    column->addWidget(all);
    QList<PickerEntry> entries;
    for (const ArchivableChat& chat : chats) {
        entries.append({.id = chat.chatId,
                        .name = chat.title,
                        .avatarUrl = chat.avatarUrl.isEmpty() ? std::nullopt : std::optional<QString>(chat.avatarUrl),
                        .kind = pickerKind(chat),
                        .subtitle = l10n.archiveMessageCount(chat.messageCount)});
    }
    FriendMultiPickerOptions options;
    options.entries = entries;
    // This sets only the starting ticks; later changes reach the picker through setSelectedIds().
    options.selectedIds = m_selected;
    options.onToggle = [this](const QString& id) { toggle(id); };
    options.searchHint = l10n.archiveSearchHint();
    auto* body = new FriendMultiPickerBody(container(), std::move(options));
    m_body = body;
    column->addWidget(body, 1);
    return holder;
}

// Opened for a chat that is listed, the page starts with that chat alone; otherwise it starts with
// all of them. With A, B and C listed, an initial B gives just B, while no initial chat, or one
// not listed, gives all three.
void ArchiveExportDesktop::seed(const QList<ArchivableChat>& chats) {
    m_seeded = true;
    m_selected.clear();
    const bool initialListed =
        m_initialChatId && std::any_of(chats.begin(), chats.end(), [this](const ArchivableChat& chat) {
            return chat.chatId == *m_initialChatId;
        });
    if (initialListed) {
        m_selected.insert(*m_initialChatId);
        return;
    }
    for (const ArchivableChat& chat : chats) m_selected.insert(chat.chatId);
}

void ArchiveExportDesktop::toggle(const QString& chatId) {
    // remove() reports whether the id was there, so one call both unticks a chosen chat and tells
    // when to tick it instead.
    if (!m_selected.remove(chatId)) m_selected.insert(chatId);
    syncSelection();
}

// A partial selection is completed before it can be cleared: with two of five chats chosen, the
// first click chooses all five and the next one none.
void ArchiveExportDesktop::toggleAll() {
    const bool allSelected = selectionCoverage(m_selected.size(), m_chats.size()) == SelectionCoverage::all;
    m_selected.clear();
    if (!allSelected)
        for (const ArchivableChat& chat : m_chats) m_selected.insert(chat.chatId);
    syncSelection();
}

// Counts go by the listing, so a chosen id that is no longer listed adds nothing. With A and B
// chosen but only A (10 messages) and C listed, the result is one chat of two and 10 messages.
void ArchiveExportDesktop::syncSelection() {
    qint64 messages = 0;
    qsizetype chosen = 0;
    for (const ArchivableChat& chat : m_chats) {
        if (!m_selected.contains(chat.chatId)) continue;
        ++chosen;
        messages += chat.messageCount;
    }
    // The picker and the select-all row do not exist until buildList() has run, for example while
    // the listing is loading, hence the tests.
    if (m_body) m_body->setSelectedIds(m_selected);
    if (m_allRow) m_allRow->setCoverage(selectionCoverage(chosen, m_chats.size()));
    if (m_summary) m_summary->setText(activeAppLocalizations().archiveSelectedSummary(chosen, messages));
    if (m_exportButton) m_exportButton->setEnabled(chosen > 0);
}

// Walks the listing rather than the set of ids, because a QSet has no fixed order; the chats are
// exported in the order they are shown.
void ArchiveExportDesktop::exportSelected() {
    QList<ArchiveChatSource> sources;
    for (const ArchivableChat& chat : m_chats)
        if (m_selected.contains(chat.chatId))
            sources.append(buildArchiveChatSource(chat, activeAppLocalizations(), container()));
    // Stops before the controller is touched when no listed chat is chosen, whatever the button's
    // state.
    if (sources.isEmpty()) return;
    ChatArchiveExportController* controller = chatArchiveExportController(container());
    if (!controller) return;
    // Returns without waiting for the export; progress and result come back through render(). The
    // second argument is the number of chats offered, not the number chosen.
    fireAndForget(controller->start(std::move(sources), m_chats.size()), QStringLiteral("archive_export.start"));
}

}  // namespace ostrel
