#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// Opens a conversation's details in a desktop modal sheet over `context`'s window: a group's
/// information page (`peerId` unused), or the profile of the other person of a direct chat
/// (`chatId` and `name` unused). Completes when the sheet has closed.
QCoro::Task<void> openConversationDetail(ProviderContainer& container, QWidget* context, QString chatId, bool isGroup,
                                         QString peerId, QString name = {});

}  // namespace ostrel
