#pragma once

// The sentences the page reader gives the agent when a page stays behind a sign-in or comes back
// empty. They are for the model, so they are fixed English texts.
#include <QUrl>
#include <QString>

namespace ostrel {

QString loginWallSentence(const QUrl& url, bool doorOffered);
QString renderedShellSentence(const QUrl& url, bool doorOffered);

}  // namespace ostrel
