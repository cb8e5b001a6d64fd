#pragma once

// One page per filter value under a strip of text tabs. The caller owns the selected value: a tab
// click or a swipe only asks it to change (onChanged), and the view follows once the caller hands
// it the new selection. The strip keeps the selected tab in view.
#include "app/framework/widgets/motion.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;

namespace ostrel {

/// The view over filter positions; SwipeFilterView maps them to filter values.
class SwipeFilterPages : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QStringList labels;
        /// -1 when the selected value is not among the filters: the first page shows and no tab
        /// is highlighted.
        int selected = -1;
        std::function<void(int)> onChanged;
        std::function<QWidget*(int)> build;
        /// false: only the selected page, no strip.
        bool paged = true;
        /// true: the pages do not follow the pointer; tabs still switch them.
        bool swipeLocked = false;
    };

    explicit SwipeFilterPages(Options options, QWidget* parent = nullptr);
    ~SwipeFilterPages() override;

    /// The caller's rebuild: new labels, selection, lock or callbacks. Pages are kept.
    void update(Options options);
    /// Builds every page again (the data behind them changed).
    void rebuildPages();

    int pageCount() const { return m_pages.size(); }
    QWidget* page(int index) const { return m_pages.value(index); }
    QWidget* tab(int index) const { return m_tabs.value(index); }
    /// The position of the bold tab, -1 when none is.
    int highlightedTab() const;
    /// The page offset in pages (0 = first page fully shown).
    qreal pagePosition() const { return m_position; }
    /// For tests: the page move animation, stepped with setCurrentTime.
    motion::Tween& pageMotion() { return *m_pageTween; }
    motion::Tween& stripMotion() { return *m_stripTween; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Tab;
    int shownIndex() const { return m_options.selected < 0 ? 0 : m_options.selected; }
    void buildStrip();
    void restyleTabs();
    void buildPages();
    void layoutPages();
    void setPosition(qreal position);
    void settleDrag();
    void centreSelectedTab();
    bool insideViewport(QObject* object) const;

    Options m_options;
    QWidget* m_strip = nullptr;
    QScrollArea* m_stripScroll = nullptr;
    QHBoxLayout* m_tabRow = nullptr;
    QList<QPointer<QWidget>> m_tabs;
    QWidget* m_viewport = nullptr;
    QWidget* m_single = nullptr;
    QList<QWidget*> m_pages;
    qreal m_position = 0;
    /// Whether page moves now report to onChanged: drags and their settling do, moves that follow
    /// the caller's selection do not.
    bool m_userMove = false;
    int m_reportedPage = 0;
    std::optional<QPointF> m_pressAt;
    qreal m_pressPosition = 0;
    bool m_dragging = false;
    motion::Tween* m_pageTween = nullptr;
    motion::Tween* m_stripTween = nullptr;
};

template <typename F>
struct SwipeFilterConfig {
    QList<F> filters;
    F selected;
    std::function<QString(const F&)> labelOf;
    std::function<void(const F&)> onChanged;
    std::function<QWidget*(const F&)> builder;
    bool paged = true;
    bool swipeLocked = false;
};

namespace detail {
/// Holds the config before the pages are built, which already reads it.
template <typename F>
struct SwipeFilterConfigHolder {
    SwipeFilterConfig<F> m_config;
};
}  // namespace detail

template <typename F>
class SwipeFilterView : private detail::SwipeFilterConfigHolder<F>, public SwipeFilterPages {
public:
    using Config = SwipeFilterConfig<F>;

    explicit SwipeFilterView(Config config, QWidget* parent = nullptr)
        : detail::SwipeFilterConfigHolder<F>{std::move(config)}, SwipeFilterPages(optionsOf(this->m_config), parent) {}

    void update(Config config) {
        this->m_config = std::move(config);
        SwipeFilterPages::update(optionsOf(this->m_config));
    }
    const Config& config() const { return this->m_config; }

private:
    // The callbacks read the filters through `this`, so a later update() is what they see.
    Options optionsOf(const Config& config) {
        Options options;
        for (const F& filter : config.filters) options.labels.append(config.labelOf(filter));
        options.selected = int(config.filters.indexOf(config.selected));
        options.onChanged = [this](int index) {
            // Copied first: the caller usually answers with update(), which replaces the config.
            const Config& current = this->m_config;
            if (index < 0 || index >= current.filters.size()) return;
            const std::function<void(const F&)> onChanged = current.onChanged;
            const F filter = current.filters.at(index);
            onChanged(filter);
        };
        options.build = [this](int index) { return this->m_config.builder(this->m_config.filters.at(index)); };
        options.paged = config.paged;
        options.swipeLocked = config.swipeLocked;
        return options;
    }
};

}  // namespace ostrel
