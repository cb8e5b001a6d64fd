/*
 * Builds two editor pages around one shared Markdown sheet, for an agent's bio and for its
 * behavior text. Each constructor fills the sheet's options and gives it a save function that
 * starts saveAgentText with its own field value. A save sends the text, tells the caller, shows a
 * success snack and pops the page with the text as its result. The container is held as a raw
 * pointer, so it must outlive a save in flight.
 */
#include "app/features/agent/presentation/agent_text_editors.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

namespace {

enum class AgentTextField { bio, behavior };

/// The sheet's save: a failure goes back to the sheet, which keeps the editor open and reports it.
QCoro::Task<void> saveAgentText(ProviderContainer* container, PageContext page, AgentTextField field, QString agentId,
                                QString text, AgentTextSaved onSaved) {
    // The shared_ptr copy lives in the coroutine's frame, so the repository stays alive across the
    // await.
    const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
    if (!agents) throw std::runtime_error("no agent client");
    if (field == AgentTextField::bio) {
        auto saving = agents->updateAgent(agentId, AgentProfileEdit{.bio = text});
        co_await std::move(saving);
    } else {
        auto saving = agents->updateAgentBehavior(agentId, text);
        co_await std::move(saving);
    }
    // Runs before the mounted check, so the caller hears of a stored text even if the page was
    // closed while the request ran.
    if (onSaved) onSaved(text);
    // Page and container can both go during the await, and the snack and the pop below need both.
    if (!page.mounted() || container->isDisposed()) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    showPageSnack(*container, page, field == AgentTextField::bio ? texts.agentBioUpdated() : texts.agentBehaviorUpdated(),
                  AppSnackType::success);
    popModalResult(*container, page.widget, QVariant(text));
}

// The page becomes the sheet's parent and deletes it, so the returned pointer is good for as long
// as the page lives.
MarkdownTextSheet* placeAgentTextSheet(QWidget* page, ProviderContainer& container, MarkdownTextSheetOptions options) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new MarkdownTextSheet(container, std::move(options), page);
    column->addWidget(sheet);
    return sheet;
}

}  // namespace

AgentBioEditorPage::AgentBioEditorPage(ProviderContainer& container, QString agentId, QString initialBio,
                                       AgentTextSaved onSaved, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("agentBioEditorPage"));
    const AppLocalizations& texts = activeAppLocalizations();
    MarkdownTextSheetOptions options;
    options.initialText = std::move(initialBio);
    options.title = texts.agentBioLabel();
    options.hintText = texts.agentBioHint();
    options.maxLength = kMaxLength;
    ProviderContainer* owner = &container;
    // The lambda is not mutable, so each save copies the id and the callback, and both are still
    // there for another try after a failure.
    options.onSave = [owner, page = PageContext{this, QPointer<QObject>(this)}, agentId = std::move(agentId),
                      onSaved = std::move(onSaved)](QString text) {
        // The trimmed text is also what the callback and the page result carry: "  hi " is sent
        // and reported as "hi".
        return saveAgentText(owner, page, AgentTextField::bio, agentId, text.trimmed(), onSaved);
    };
    m_sheet = placeAgentTextSheet(this, container, std::move(options));
}

AgentBehaviorEditorPage::AgentBehaviorEditorPage(ProviderContainer& container, QString agentId,
                                                 QString initialBehavior, AgentTextSaved onSaved, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("agentBehaviorEditorPage"));
    const AppLocalizations& texts = activeAppLocalizations();
    MarkdownTextSheetOptions options;
    options.initialText = std::move(initialBehavior);
    options.title = texts.agentBehaviorTitle();
    options.hintText = texts.agentBehaviorHint();
    options.maxLength = kMaxLength;
    ProviderContainer* owner = &container;
    options.onSave = [owner, page = PageContext{this, QPointer<QObject>(this)}, agentId = std::move(agentId),
                      onSaved = std::move(onSaved)](QString text) {
        return saveAgentText(owner, page, AgentTextField::behavior, agentId, std::move(text), onSaved);
    };
    m_sheet = placeAgentTextSheet(this, container, std::move(options));
}

}  // namespace ostrel
