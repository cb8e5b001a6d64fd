#pragma once

// What a screen reader can read of a widget tree: the names of the shown nodes of its
// accessibility tree, depth first.
#include <QStringList>

class QWidget;

namespace ostrel::test {

QStringList accessibleTexts(QWidget* root);

/// True when some node's name is exactly `text` or holds it as a whole line.
bool readsAloud(const QStringList& texts, const QString& text);

}  // namespace ostrel::test
