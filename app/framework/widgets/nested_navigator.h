#pragma once

// A navigator inside a widget (a modal sheet's pages): a stack of pages of which the top one is
// shown, pushed and popped with the platform's sliding page transition.
#include "app/framework/widgets/overlay_stack.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class QVariantAnimation;

namespace ostrel {

class NestedNavigator : public QWidget {
    Q_OBJECT

public:
    /// Owns `firstPage`, which is never popped.
    explicit NestedNavigator(QWidget* firstPage, QWidget* parent = nullptr);
    ~NestedNavigator() override;

    /// Shows `page` on top (taking ownership); completes with the value it is popped with.
    QCoro::Task<QVariant> push(QWidget* page);
    /// Pops the top page with `result`; nothing on the first page.
    void pop(const QVariant& result = {});
    /// Completes every push still waiting with no value: the navigator's host is closing, and
    /// its pages go with it.
    void abandon();
    bool canPop() const { return m_entries.size() > 1; }
    QWidget* currentPage() const;
    /// The transition in progress, for tests that step it.
    QVariantAnimation* transition() const { return m_animation; }

    /// The navigator `widget` stands in, if any.
    static NestedNavigator* of(const QWidget* widget);

Q_SIGNALS:
    void canPopChanged(bool canPop);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        std::shared_ptr<detail::RouteOutcome> outcome;
    };
    void finishTransition();
    void slide(QWidget* moving, QWidget* below, bool entering);

    QList<Entry> m_entries;
    QVariantAnimation* m_animation = nullptr;
};

}  // namespace ostrel
