/*
 * Shows a group's information page or a person's profile as a modal, with the page made by a
 * builder read from the container. When there is no builder, or it returns null, a log line is
 * written and nothing opens.
 */
#include "app/features/chat/presentation/conversation_detail.h"

#include "app/core/router/modal_navigation.h"
#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>

namespace ostrel {

// The strings are taken by value because the coroutine can outlast the call's arguments;
// `container` and `context` are not copied.
QCoro::Task<void> openConversationDetail(ProviderContainer& container, QWidget* context, QString chatId, bool isGroup,
                                         QString peerId, QString name) {
    if (container.isDisposed()) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    QWidget* page = nullptr;
    QString title;
    if (isGroup) {
        if (const auto builder = *container.read(groupInfoPageBuilderProvider))
            page = builder->buildGroupInfoPage(chatId, name);
        title = texts.chatGroupInfo();
    } else {
        if (const auto builder = *container.read(userProfilePageBuilderProvider))
            page = builder->buildUserProfilePage(peerId);
        title = texts.profileModalTitle();
    }
    if (!page) {
        qInfo().noquote() << "[conversation_detail] no" << (isGroup ? "group info" : "profile") << "page yet";
        co_return;
    }
    auto showing = pushAsModal(container, context, page, title);
    co_await showing;
}

}  // namespace ostrel
