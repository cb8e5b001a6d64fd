/*
 * Walks Qt's accessibility tree from a widget down to collect names, and looks a text up in the
 * collected list.
 */
#include "tests/support/accessible_texts.h"

#include <QAccessible>
#include <QWidget>

namespace ostrel::test {
namespace {

void collect(QAccessibleInterface* node, QStringList& out, int depth) {
    // An invisible node ends its whole branch, shown children included; the depth limit bounds the
    // recursion.
    if (!node || !node->isValid() || node->state().invisible || depth > 64) return;
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) out << name;
    for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out, depth + 1);
}

}  // namespace

QStringList accessibleTexts(QWidget* root) {
    QStringList out;
    collect(QAccessible::queryAccessibleInterface(root), out, 0);
    return out;
}

bool readsAloud(const QStringList& texts, const QString& text) {
    for (const QString& name : texts)
        if (name == text || name.split(QLatin1Char('\n')).contains(text)) return true;
    return false;
}

}  // namespace ostrel::test
