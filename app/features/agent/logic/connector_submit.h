#pragma once

// Submitting a self-made connector to the maker's official account: a chat with a prepared
// greeting when the account is a friend, its add-contact page with that greeting otherwise.
#include "app/core/services/shell/page_navigator.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// "/chat/<id>?name=..&agent=false&group=false&peerId=..&draft=..", values percent-encoded.
QString connectorSubmitChatLocation(const QString& chatId, const QString& name, const QString& peerId,
                                    const QString& draft);

/// Opens the add-contact page for `userId` over `page` with `greeting` as the request's greeting.
using ConnectorAddContactOpener = std::function<void(PageContext page, QString userId, QString greeting)>;

/// While the friends list is loading or failed, the account counts as no friend. A failure to
/// open the chat shows "Couldn't open chat" while `page` is there. Never throws.
QCoro::Task<void> submitConnectorProject(PageContext page, ProviderContainer* container,
                                         ConnectorAddContactOpener openAddContact);

}  // namespace ostrel
