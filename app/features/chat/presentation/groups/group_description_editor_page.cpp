/*
 * Wraps the shared Markdown sheet for a group's description, either as an editor or as a locked
 * view, as decided once by `canEdit` in the constructor. Saving runs in a coroutine that updates
 * the repository, invalidates the conversation details and then closes the page.
 */
#include "app/features/chat/presentation/groups/group_description_editor_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

namespace {

// There is no catch, so a failed update leaves through the task to the sheet that called onSave,
// and the page stays open with the text.
QCoro::Task<void> saveGroupDescription(ProviderContainer* container, PageContext page, QString chatId, QString text) {
    const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
    auto saving = groups->updateGroupDescription(chatId, text);
    co_await std::move(saving);
    if (container->isDisposed()) co_return;
    // The details are refreshed before the mounted check, so closing the page during the request
    // does not leave the old description cached.
    container->invalidate(conversationDetailsProvider(chatId));
    if (!page.mounted()) co_return;
    showPageSnack(*container, page, activeAppLocalizations().chatGroupDescriptionUpdated(), AppSnackType::success);
    popModalResult(*container, page.widget, QVariant());
}

}  // namespace

GroupDescriptionEditorPage::GroupDescriptionEditorPage(ProviderContainer& container, QString chatId,
                                                       QString description, bool canEdit, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("groupDescriptionEditorPage"));
    const AppLocalizations& texts = activeAppLocalizations();
    MarkdownTextSheetOptions options;
    options.mode = canEdit ? MarkdownTextMode::edit : MarkdownTextMode::viewWithLock;
    options.initialText = std::move(description);
    options.title = texts.chatGroupDescription();
    // The length limit and the save handler are set only for editing; the locked view gets an
    // empty-text hint and a lock hint instead.
    if (canEdit) {
        options.maxLength = kMaxDescriptionLength;
        options.hintText = texts.chatGroupDescriptionHint();
        ProviderContainer* owner = &container;
        // The context is made from this page and not from the sheet inside it, so the page is what
        // gets popped after saving.
        options.onSave = [owner, page = groupPageContext(this), chatId](QString text) {
            return saveGroupDescription(owner, page, chatId, std::move(text));
        };
    } else {
        options.hintText = texts.chatGroupDescriptionEmpty();
        options.lockHint = texts.chatGroupDescriptionLockHint();
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_sheet = new MarkdownTextSheet(container, std::move(options), this);
    column->addWidget(m_sheet);
}

}  // namespace ostrel
