#pragma once

// A widget that renders from providers: render() reads them with watch(), and the widget renders
// again (once per event-loop turn) whenever any of them changes, and after a language change
// (QEvent::LanguageChange, which the application sends through every window when the language
// setting changes), since render() writes its texts in the active language.
#include "app/framework/state/provider_watcher.h"

#include <QWidget>

namespace ostrel {

class ConsumerWidget : public QWidget {
    Q_OBJECT

public:
    /// The first render happens on the next turn (the subclass is complete by then), or at the
    /// first renderNow().
    explicit ConsumerWidget(ProviderContainer& container, QWidget* parent = nullptr);
    ~ConsumerWidget() override;

    /// Renders at once, cancelling a render queued for the next turn.
    void renderNow();

protected:
    /// Builds or updates the widget's contents from watch() results.
    virtual void render() = 0;
    void changeEvent(QEvent* event) override;

    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        return m_watcher.watch(provider);
    }
    ProviderContainer& container() const { return m_watcher.container(); }

private:
    ProviderWatcher m_watcher;
};

}  // namespace ostrel
