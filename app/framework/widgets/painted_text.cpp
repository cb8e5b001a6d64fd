#include "app/framework/widgets/painted_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace ostrel {
namespace {

class PaintedTextAccessible final : public QAccessibleWidget {
public:
    explicit PaintedTextAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        const QString given = widget()->accessibleName();
        if (!given.isEmpty()) return given;
        // Looked up on each question: the cached interface outlives any one text.
        const auto* source = dynamic_cast<const PaintedText*>(widget());
        return source ? source->paintedText() : QString();
    }
};

QAccessibleInterface* paintedTextFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !dynamic_cast<PaintedText*>(object)) return nullptr;
    return new PaintedTextAccessible(widget);
}

}  // namespace

PaintedText::PaintedText() {
    // Installed by the first such widget, so every window that shows one (and every test) has it.
    static const bool installed = [] {
        QAccessible::installFactory(paintedTextFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void announcePaintedTextChanged(QWidget* widget) {
    if (!widget || !QAccessible::isActive()) return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace ostrel
