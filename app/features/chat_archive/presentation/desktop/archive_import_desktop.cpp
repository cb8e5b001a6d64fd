/*
 * Shows the import task as one of three bodies: the form, the progress or the result. render()
 * picks the body from the watched task state, and each body is swapped in through show(). In the
 * form, pick() fills the path, then the preview and the selection, and bumps a generation counter
 * so that renderForm() rebuilds; taps on chats change only the selection set, which
 * syncSelection() pushes into the widgets already there. restoreSelected() hands the selection to
 * the controller, whose state changes come back through render(). pick() is a coroutine, so it has
 * to check that the page still exists after each wait.
 */
#include "app/features/chat_archive/presentation/desktop/archive_import_desktop.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/last_pick_directory.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat_archive/logic/archive_import_controller.h"
#include "app/features/chat_archive/logic/archive_task_state.h"
#include "app/features/chat_archive/presentation/desktop/archive_notices.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Font and colour are set only inside the followTheme callback, and the colour is looked up
// through the member pointer at that moment, so no colour of an earlier theme is kept. The style
// is captured by reference and must outlive the label. A weight of 0 keeps the style's own weight.
QLabel* textOf(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, int weight = 0) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    followTheme(label, [label, &style, role, weight] {
        QFont font = ThemeContext::instance().font(style);
        if (weight) font.setWeight(QFont::Weight(weight));
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

// Takes milliseconds since the epoch and shows them in the viewer's time zone; 0 reads 1970-01-01
// 00:00 on a machine set to UTC.
QString exportedAtText(qint64 exportedAt) {
    return QDateTime::fromMSecsSinceEpoch(exportedAt).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Any type other than "group" and "self", an empty or unknown one included, is listed as a friend,
// so an odd entry still gets a row.
QString entryKind(const ArchiveConversationEntry& entry) {
    if (entry.type == QLatin1String("group")) return QStringLiteral("group");
    if (entry.type == QLatin1String("self")) return QStringLiteral("self");
    return QStringLiteral("friend");
}

// Resolves to the chosen path, or to an empty string if the dialog goes away without a choice. The
// context is a QPointer because the widget may be gone by the time the body runs; the dialog then
// simply has no parent.
QCoro::Task<QString> pickZipInDialog(QPointer<QWidget> context, QString startFolder) {
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, activeAppLocalizations().archiveImportPickAction(),
                                   startFolder, QStringLiteral("*.zip"));
    dialog->setObjectName(QStringLiteral("archiveZipDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Modal to its window but on the main loop: the page and everything else keep running.
    SharedCompletion<QString> chosen;
    // After a choice the completion is resolved twice, first with the path and then with an empty
    // string when the dialog is destroyed. This counts on the first value being the one kept.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) mutable { chosen.resolve(path); });
    // Cancelling, closing and being destroyed along with the parent window all end here, so the
    // coroutine below does not wait forever. It works for a plain close only because the dialog
    // deletes itself on close.
    QObject::connect(dialog, &QObject::destroyed, [chosen]() mutable { chosen.resolve(QString()); });
    dialog->open();
    // Kept in a local so that the awaited object stays in the coroutine frame for the whole wait.
    auto waiting = chosen.wait();
    co_return co_await waiting;
}

}  // namespace

const Provider<ArchiveZipPicker> archiveZipPickerProvider{
    QStringLiteral("archiveZipPickerProvider"), [](Ref&) {
        // This lambda is not a coroutine itself. It passes its arguments on to pickZipInDialog,
        // whose frame holds them by value, so the open dialog does not depend on the lambda
        // staying alive.
        return ArchiveZipPicker([](QWidget* context, QString startFolder) {
            return pickZipInDialog(QPointer<QWidget>(context), std::move(startFolder));
        });
    }};

// Sets up only the empty column; render() brings the content. The margins are zero because each
// body sets its own, while the footer runs to the edges.
ArchiveImportDesktop::ArchiveImportDesktop(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("archiveImportDesktop"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

// A pick() may still be waiting for the dialog or the preview. Killing the flag makes its token
// read false, so it returns before touching a member of the destroyed page.
ArchiveImportDesktop::~ArchiveImportDesktop() { m_alive.kill(); }

// Records which body is up, which renderForm() needs to tell an update from a rebuild, and gives
// both widgets to the column. The previous pair is retired by the helper.
void ArchiveImportDesktop::show(View view, QWidget* content, QWidget* footer) {
    m_view = view;
    replaceArchivePageBody(m_column, m_content, m_footer, content, footer);
}

// Watching the controller is what makes the page follow the task. Every phase other than running
// and done leads to the form, so a phase added later would land there too.
void ArchiveImportDesktop::render() {
    const ArchiveTaskState task = watch(chatArchiveImportControllerProvider).state();
    switch (task.phase) {
    case ArchiveTaskPhase::running: renderRunning(task); return;
    case ArchiveTaskPhase::done: renderDone(task); return;
    default: renderForm(); return;
    }
}

// Builds a new body on each call, so every progress change replaces the block and the Cancel
// button. With 3 of 12 done the counter reads "3 / 12".
void ArchiveImportDesktop::renderRunning(const ArchiveTaskState& task) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    column->addWidget(new ArchiveProgressBlock(task.progress(), l10n.archiveImportingTitle(),
                                               QStringLiteral("%1 / %2").arg(task.done).arg(task.total)));
    column->addStretch(1);
    // The button captures the container and not the page, as cancelling needs nothing from the
    // page. The container has to outlive the button.
    ProviderContainer* owner = &container();
    auto* cancel = AppButton::neutral(l10n.commonCancel(), [owner] {
        owner->read(chatArchiveImportControllerProvider).cancel();
    });
    cancel->setObjectName(QStringLiteral("archiveImportCancel"));
    show(View::running, body, new DesktopModalFooter({}, cancel));
}

// The order of the tests matters: 5 imported in 2 conversations gives the summary, 0 imported with
// 8 read gives "nothing new", and 0 of both gives "nothing read". A null outcome is treated as a
// default-constructed one.
QString archiveImportDoneLine(const AppLocalizations& l10n, const ArchiveImportOutcome* outcome) {
    const ArchiveImportOutcome shown = outcome ? *outcome : ArchiveImportOutcome{};
    if (shown.imported > 0) return l10n.archiveExportDoneSummary(shown.conversations, shown.imported);
    return shown.read > 0 ? l10n.archiveImportNothingNew() : l10n.archiveImportNothingRead();
}

// The outcome may be null here; archiveImportDoneLine() copes with that. Done closes the modal
// with an empty QVariant, so whoever opened the page gets no value from it.
void ArchiveImportDesktop::renderDone(const ArchiveTaskState& task) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 32, 24, 24);
    column->addWidget(new ArchiveDoneHeader(l10n.archiveImportDoneTitle(),
                                            archiveImportDoneLine(l10n, task.importOutcome.get())));
    column->addStretch(1);
    ProviderContainer* owner = &container();
    auto* done = AppButton::primary(l10n.commonDone(), [this, owner] { popModalResult(*owner, this, QVariant()); },
                                    {.size = AppButtonSize::medium});
    done->setObjectName(QStringLiteral("archiveImportDone"));
    show(View::done, body, new DesktopModalFooter({}, done));
}

// Rebuilds only if another body was showing or the generation moved on; otherwise it just
// refreshes the selection, because a rebuild would throw away the picker and whatever state it
// holds. The shown generation starts at the largest quint64 and the form's at 0, so the first call
// builds; after a pick they are 0 and 1, which builds again.
void ArchiveImportDesktop::renderForm() {
    if (m_view == View::form && m_shownGeneration == m_formGeneration) {
        syncSelection();
        return;
    }
    const AppLocalizations& l10n = activeAppLocalizations();
    m_shownGeneration = m_formGeneration;
    // The old widgets live on until their deferred deletion, and buildFormBody() sets these
    // pointers only when there is a list. Without clearing them, syncSelection() would go on
    // updating a retired picker.
    m_body.clear();
    m_allRow.clear();
    QWidget* body = buildFormBody();

    // False as well while a preview is loading, since m_preview is empty then.
    const bool restorable = m_preview && m_preview->isRestorable();
    QList<QWidget*> leading;
    m_summary.clear();
    if (restorable) {
        QLabel* summary = textOf(QString(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
        summary->setWordWrap(false);
        summary->setObjectName(QStringLiteral("archiveSelectedSummary"));
        m_summary = summary;
        leading.append(summary);
    }
    AppButton* action = nullptr;
    // No file yet offers the first pick; a file that is loading or cannot be restored offers
    // another pick; only a restorable one offers the restore. The second case lets the user change
    // the file during loading, which pick() handles by comparing paths.
    if (!m_path) {
        action = AppButton::primary(l10n.archiveImportPickAction(), [this] { fireAndForget(pick(), QStringLiteral("archive_import.pick")); }, {.size = AppButtonSize::medium});
    } else if (!restorable) {
        action = AppButton::primary(l10n.archivePickAnotherAction(), [this] { fireAndForget(pick(), QStringLiteral("archive_import.pick")); }, {.size = AppButtonSize::medium});
    } else {
        action = AppButton::primary(l10n.archiveImportAction(), [this] { restoreSelected(); }, {.size = AppButtonSize::medium});
        m_restoreButton = action;
    }
    action->setObjectName(QStringLiteral("archiveImportPrimary"));
    // Otherwise the pointer would still name the button of the previous form until that is
    // deleted.
    if (!restorable) m_restoreButton.clear();
    show(View::form, body, new DesktopModalFooter(leading, action));
    // The summary was created without text and the button without regard to the selection, so both
    // get their real state here.
    syncSelection();
}

// Grows with what is known: only a hint without a file, only the file chip while the preview
// loads, then either a notice that blocks the restore or the chat list. Only the list case sets
// m_allRow and m_body.
QWidget* ArchiveImportDesktop::buildFormBody() {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(12);
    if (!m_path) {
        QLabel* hint = textOf(l10n.archiveImportPickHint(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
        hint->setObjectName(QStringLiteral("archiveImportPickHint"));
        column->addWidget(hint);
        column->addStretch(1);
        return body;
    }
    // The export time comes from the manifest, which a preview may lack; the chip then shows the
    // file name alone.
    const std::optional<QString> subtitle = m_preview && m_preview->manifest
                                                ? std::optional<QString>(l10n.archiveImportExportedAt(
                                                      exportedAtText(m_preview->manifest->exportedAt)))
                                                : std::nullopt;
    column->addWidget(new ArchiveFileChip(*m_path, subtitle));
    if (m_loading || !m_preview) {
        column->addStretch(1);
        return body;
    }
    switch (m_preview->status) {
    case ArchivePreviewStatus::notAnArchive:
        column->addWidget(new ArchiveBlockedNotice(l10n.archiveNotAnArchiveTitle(), l10n.archiveNotAnArchiveBody()));
        break;
    case ArchivePreviewStatus::tooNew:
        column->addWidget(new ArchiveBlockedNotice(l10n.archiveTooNewTitle(), l10n.archiveTooNewBody()));
        break;
    case ArchivePreviewStatus::wrongAccount:
        column->addWidget(new ArchiveBlockedNotice(l10n.archiveWrongAccountTitle(), l10n.archiveWrongAccountBody()));
        break;
    case ArchivePreviewStatus::ok: {
        auto* all = new SelectAllRow(l10n.archiveImportListTitle(),
                                     l10n.archiveConversationCount(m_preview->conversations.size()), [this] { toggleAll(); });
        m_allRow = all;
        column->addWidget(all);
        QList<PickerEntry> entries;
        for (const ArchiveConversationEntry& entry : m_preview->conversations) {
            entries.append({.id = entry.chatId,
                            .name = entry.title,
                            .avatarUrl = entry.avatarUrl.isEmpty() ? std::nullopt : std::optional<QString>(entry.avatarUrl),
                            .kind = entryKind(entry),
                            .subtitle = l10n.archiveMessageCount(entry.messageCount)});
        }
        FriendMultiPickerOptions options;
        options.entries = entries;
        // Seeds the new picker with the present selection. Later changes reach it through
        // setSelectedIds() in syncSelection(), without a rebuild.
        options.selectedIds = m_selected;
        options.onToggle = [this](const QString& id) { toggle(id); };
        options.searchHint = l10n.archiveSearchHint();
        auto* picker = new FriendMultiPickerBody(container(), std::move(options));
        // A fixed height keeps the page from growing with the number of chats.
        picker->setFixedHeight(320);
        m_body = picker;
        column->addWidget(picker);
        QLabel* hint = textOf(l10n.archiveImportHint(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
        hint->setObjectName(QStringLiteral("archiveImportHint"));
        column->addWidget(hint);
        break;
    }
    }
    column->addStretch(1);
    return body;
}

// Runs in two waits, one for the dialog and one for the preview, and the page may be destroyed
// during either. What is needed in between is therefore copied into locals first, and members are
// touched only after the token has been checked.
QCoro::Task<void> ArchiveImportDesktop::pick() {
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &container();
    Preferences* preferences = (*owner->read(preferencesStoreProvider)).get();
    const ArchiveZipPicker picker = *owner->read(archiveZipPickerProvider);
    // A provider override may supply an empty function, and calling that would throw.
    if (!picker) co_return;
    auto picking = picker(this, LastPickDirectory::chatArchive.startFolder(preferences));
    const QString chosen = co_await std::move(picking);
    // The token comes first because nothing of the page may be used once it is dead. An empty path
    // means the user cancelled, which leaves the earlier file, preview and selection as they were.
    if (!alive || chosen.isEmpty()) co_return;
    LastPickDirectory::chatArchive.remember(preferences, chosen);
    m_path = chosen;
    // The old preview and selection belong to the previous file and have to go before the redraw,
    // or its chats would be listed under the new name.
    m_preview.reset();
    m_selected.clear();
    m_loading = true;
    // Without the bump renderForm() would take its shortcut and keep the old form on screen.
    ++m_formGeneration;
    renderNow();

    const QString ownerId = *owner->read(currentUserIdProvider);
    auto previewing = previewArchive(ownerId, chosen);
    ArchivePreview preview = co_await std::move(previewing);
    // A later pick replaced this one meanwhile: its own preview is on its way.
    if (!alive || m_path != chosen) co_return;
    m_preview = std::move(preview);
    m_loading = false;
    // All chats start out chosen, so the user only has to remove what is not wanted.
    for (const ArchiveConversationEntry& entry : m_preview->conversations) m_selected.insert(entry.chatId);
    ++m_formGeneration;
    renderNow();
}

// QSet::remove() returns true if the id was present, so one call both tests and takes it out; only
// an absent id is then inserted.
void ArchiveImportDesktop::toggle(const QString& chatId) {
    if (!m_selected.remove(chatId)) m_selected.insert(chatId);
    syncSelection();
}

// A partial selection is completed rather than cleared: with 3 of 5 chosen a tap selects all 5,
// and the next tap selects none.
void ArchiveImportDesktop::toggleAll() {
    if (!m_preview) return;
    const bool allSelected =
        selectionCoverage(m_selected.size(), m_preview->conversations.size()) == SelectionCoverage::all;
    m_selected.clear();
    if (!allSelected)
        for (const ArchiveConversationEntry& entry : m_preview->conversations) m_selected.insert(entry.chatId);
    syncSelection();
}

// Brings every part that shows the selection in line with m_selected. Only listed chats are
// counted: with 2 of 3 chosen, holding 10 and 20 messages, the summary gets 2 and 30 and the
// coverage is some. Each widget is tested first, since a form without a list has none of them.
void ArchiveImportDesktop::syncSelection() {
    qint64 messages = 0;
    qsizetype chosen = 0;
    const qsizetype listed = m_preview ? m_preview->conversations.size() : 0;
    if (m_preview) {
        for (const ArchiveConversationEntry& entry : m_preview->conversations) {
            if (!m_selected.contains(entry.chatId)) continue;
            ++chosen;
            messages += entry.messageCount;
        }
    }
    if (m_body) m_body->setSelectedIds(m_selected);
    if (m_allRow) m_allRow->setCoverage(selectionCoverage(chosen, listed));
    if (m_summary) m_summary->setText(activeAppLocalizations().archiveSelectedSummary(chosen, messages));
    if (m_restoreButton) m_restoreButton->setEnabled(chosen > 0);
}

// The checks repeat what the button's enabled state implies, so a call from elsewhere with nothing
// to restore does nothing. The task belongs to the controller and is not awaited; progress and
// result return through the state that render() watches.
void ArchiveImportDesktop::restoreSelected() {
    if (!m_preview || !m_path || m_selected.isEmpty()) return;
    ChatArchiveImportController* controller = chatArchiveImportController(container());
    if (!controller) return;
    fireAndForget(controller->start(m_selected, m_preview->conversations, *m_path), QStringLiteral("archive_import.start"));
}

}  // namespace ostrel
