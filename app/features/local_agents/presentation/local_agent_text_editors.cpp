/*
 * Opens, shows and saves the two editable texts of a local agent's workspace. An opener reads the
 * source text first, then pushes a page holding a single markdown sheet. Both pages share one path
 * for building the sheet and one for saving, told apart by WorkspaceFile. A successful save
 * reports itself and closes the page, while an exception travels back through the sheet's onSave.
 */
#include "app/features/local_agents/presentation/local_agent_text_editors.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Selects the titles, the hints, the messages and the way of writing. A further kind needs a
// branch in each place that compares against persona, as anything else is treated as the schedule.
enum class WorkspaceFile { persona, schedule };

/// A failure goes back to the sheet, which stays open and reports it.
QCoro::Task<void> saveWorkspaceFile(ProviderContainer* container, PageContext page, WorkspaceFile file, QString workspace,
                                    QString text) {
    // The persona is saved through the running local agent runtime and cannot be saved without it,
    // so a missing runtime throws and the sheet learns of it. The schedule is written straight to
    // the workspace and needs no runtime.
    if (file == WorkspaceFile::persona) {
        const std::shared_ptr<LocalAgentRuntime> runtime = *container->read(localAgentRuntimeProvider);
        if (!runtime) throw AppException(QStringLiteral("local agents are not running"));
        auto saving = runtime->savePersona(workspace, text);
        co_await std::move(saving);
    } else {
        auto saving = OstrelDir::writeSchedule(workspace, text);
        co_await std::move(saving);
    }
    // The text is already written at this point; a page closed during the save only misses the
    // message and the pop.
    if (!page.mounted() || container->isDisposed()) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    // The message goes first, while the page it is tied to is still up; the pop then closes the
    // page with true as its result.
    showPageSnack(*container, page,
                  file == WorkspaceFile::persona ? texts.localAgentsPersonaSaved() : texts.localAgentsScheduleSaved(),
                  AppSnackType::success);
    popModalResult(*container, page.widget, QVariant(true));
}

MarkdownTextSheet* placeWorkspaceSheet(QWidget* page, ProviderContainer& container, WorkspaceFile file, QString workspace,
                                       QString text) {
    const AppLocalizations& texts = activeAppLocalizations();
    MarkdownTextSheetOptions options;
    options.initialText = std::move(text);
    options.title = file == WorkspaceFile::persona ? texts.localAgentsPersona() : texts.localAgentsSchedule();
    options.hintText = file == WorkspaceFile::persona ? texts.localAgentsPersonaHint() : texts.localAgentsScheduleEditorHint();
    ProviderContainer* owner = &container;
    // The context is made from the editor page itself, so the pop after a save closes this editor
    // and not the page that opened it. The workspace is copied into each call, so saving again
    // after a failure still has it.
    options.onSave = [owner, context = PageContext{page, QPointer<QObject>(page)}, file, workspace = std::move(workspace)](QString edited) {
        return saveWorkspaceFile(owner, context, file, workspace, std::move(edited));
    };
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new MarkdownTextSheet(container, std::move(options), page);
    column->addWidget(sheet);
    return sheet;
}

}  // namespace

QString localAgentWorkspaceOf(const LocalAgentBinding& binding) {
    return binding.workspaceRoot.isEmpty() ? binding.workdir : binding.workspaceRoot;
}

LocalAgentPersonaEditorPage::LocalAgentPersonaEditorPage(ProviderContainer& container, QString workspace, QString text,
                                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("localAgentPersonaEditorPage"));
    m_sheet = placeWorkspaceSheet(this, container, WorkspaceFile::persona, std::move(workspace), std::move(text));
}

LocalAgentScheduleEditorPage::LocalAgentScheduleEditorPage(ProviderContainer& container, QString workspace, QString text,
                                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("localAgentScheduleEditorPage"));
    m_sheet = placeWorkspaceSheet(this, container, WorkspaceFile::schedule, std::move(workspace), std::move(text));
}

// The binding is taken by value because the coroutine goes on after the caller has returned. The
// text is read before the editor is created, so the sheet starts with its full content and no
// empty state is needed.
QCoro::Task<void> openLocalAgentPersonaEditor(ProviderContainer& container, PageContext page, LocalAgentBinding agent) {
    const QString workspace = localAgentWorkspaceOf(agent);
    auto reading = OstrelDir::readPersonaSource(workspace);
    const QString text = co_await std::move(reading);
    if (!page.mounted() || container.isDisposed()) co_return;
    auto* editor = new LocalAgentPersonaEditorPage(container, workspace, text);
    auto pushing = pushModalSubPage(container, std::move(page), editor, activeAppLocalizations().localAgentsPersona());
    co_await std::move(pushing);
}

QCoro::Task<void> openLocalAgentScheduleEditor(ProviderContainer& container, PageContext page, LocalAgentBinding agent) {
    const QString workspace = localAgentWorkspaceOf(agent);
    auto reading = OstrelDir::readScheduleSource(workspace);
    const QString text = co_await std::move(reading);
    // The opening page may have been closed during the read; without this test an editor would be
    // created with nothing to push it onto.
    if (!page.mounted() || container.isDisposed()) co_return;
    auto* editor = new LocalAgentScheduleEditorPage(container, workspace, text);
    auto pushing = pushModalSubPage(container, std::move(page), editor, activeAppLocalizations().localAgentsSchedule());
    co_await std::move(pushing);
}

}  // namespace ostrel
