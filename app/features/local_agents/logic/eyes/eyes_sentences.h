#pragma once

// The sentences the page reader gives the agent when a page stays behind a sign-in or comes back
// empty, and the task it is woken with after the owner signed in. They are for the model, so they
// are fixed English texts.
#include <QUrl>
#include <QString>

namespace ostrel {

QString loginWallSentence(const QUrl& url, bool doorOffered);
QString renderedShellSentence(const QUrl& url, bool doorOffered);
/// The task of the wake turn once the owner has signed in for the agent.
QString doorOpenedTask(const QUrl& url);

}  // namespace ostrel
