#pragma once

// The stock bodies of pages: loading, empty and error states, a view that picks among them for an
// asynchronous value, and the result and education blocks.
#include "app/core/widgets/app_icon_names.h"
#include "app/framework/state/async_value.h"

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace ostrel {

/// A `size` × `size` accent spinner, centred in whatever room it gets.
class AppLoadingView final : public QWidget {
    Q_OBJECT

public:
    explicit AppLoadingView(qreal size = 24, QWidget* parent = nullptr);
};

/// The icon, the message and, only when both a label and an action are given, a primary button.
class EmptyState final : public QWidget {
    Q_OBJECT

public:
    EmptyState(int iconCodePoint, const QString& message, const QString& actionLabel = {},
               std::function<void()> onAction = nullptr, QWidget* parent = nullptr);
};

/// The icon, the message ("Couldn't load" when none is given) and, with `onRetry`, a Retry button.
class ErrorState final : public QWidget {
    Q_OBJECT

public:
    ErrorState(std::function<void()> onRetry, const QString& message = {}, int iconCodePoint = kDefaultIcon,
               QWidget* parent = nullptr);

    static constexpr int kDefaultIcon = icons::kCloudOff;
};

/// The part of AsyncValueView that does not depend on the value type: the slot the state is
/// shown in, and the scrollable filling of the stock states.
class AsyncValueViewBase : public QWidget {
    Q_OBJECT

public:
    enum class Shown { none, data, empty, loading, error };

    Shown shown() const { return m_shown; }
    /// The widget shown for the state (inside the filling when scrollable).
    QWidget* content() const { return m_content; }

protected:
    AsyncValueViewBase(bool scrollable, qreal topPadding, QWidget* parent);
    /// Replaces what is shown. Stock states are filled when the view is scrollable.
    void showState(Shown shown, QWidget* content, bool fill);
    void resizeEvent(QResizeEvent* event) override;

private:
    void sizeFilling();

    bool m_scrollable;
    qreal m_topPadding;
    Shown m_shown = Shown::none;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_holder;
    QPointer<QWidget> m_fillBox;
};

/// Shows an AsyncValue: its data whenever it has any (so a reload or a failed reload keeps the
/// last good content on screen), else a spinner while loading, else an error state with Retry.
/// The data widget is kept while the data itself is the same, so its state (scroll position,
/// selection) survives reloads.
template <typename T>
class AsyncValueView final : public AsyncValueViewBase {
public:
    struct Builders {
        std::function<QWidget*(const T&)> data;
        std::function<bool(const T&)> isEmpty;
        std::function<QWidget*()> empty;
        std::function<QWidget*()> loading;
        std::function<void()> onRetry;
        bool scrollable = false;
        qreal topPadding = 0;
    };

    explicit AsyncValueView(Builders builders, QWidget* parent = nullptr)
        : AsyncValueViewBase(builders.scrollable, builders.topPadding, parent), m_builders(std::move(builders)) {}

    void setValue(const AsyncValue<T>& value) {
        if (const std::shared_ptr<const T> data = value.valueOrNull()) {
            if (data == m_data && (shown() == Shown::data || shown() == Shown::empty)) return;
            m_data = data;
            if (m_builders.isEmpty && m_builders.empty && m_builders.isEmpty(*data)) {
                showState(Shown::empty, m_builders.empty(), true);
            } else {
                showState(Shown::data, m_builders.data(*data), false);
            }
            return;
        }
        m_data.reset();
        if (value.isLoading() || !value.hasError()) {
            if (shown() == Shown::loading) return;
            showState(Shown::loading, m_builders.loading ? m_builders.loading() : new AppLoadingView(24), true);
            return;
        }
        showState(Shown::error, new ErrorState(m_builders.onRetry), true);
    }

private:
    Builders m_builders;
    std::shared_ptr<const T> m_data;
};

/// A success or failure mark: a tinted circle with the icon, the title and an optional body.
class ResultHero final : public QWidget {
    Q_OBJECT

public:
    static ResultHero* success(const QString& title, const QString& body = {}, QWidget* parent = nullptr);
    static ResultHero* failure(const QString& title, const QString& body = {}, QWidget* parent = nullptr);

private:
    struct Look;
    ResultHero(const Look& look, const QString& title, const QString& body, QWidget* parent);
};

/// One explained point: an icon in an accent-tinted square, a title and a short body.
class EducationBeat final : public QWidget {
    Q_OBJECT

public:
    EducationBeat(int iconCodePoint, const QString& title, const QString& body, QWidget* parent = nullptr);
};

/// A centred explanation: the hero widget, title, subtitle, then the beats 20 apart. Takes
/// ownership of the widgets given.
class EducationBlock final : public QWidget {
    Q_OBJECT

public:
    EducationBlock(QWidget* hero, const QString& title, const QString& subtitle, const QList<QWidget*>& beats,
                   QWidget* parent = nullptr);
};

/// Shows `child` as it is. The desktop lists wrap their bodies in it where a touch layout would
/// offer pull-to-refresh.
class AdaptiveScrollRefresh final : public QWidget {
    Q_OBJECT

public:
    explicit AdaptiveScrollRefresh(QWidget* child, QWidget* parent = nullptr);
};

/// The body of a list page: a frameless scroll area, showing the page behind it, and the list widget
/// for it, whose column `rows` has `margins` and `spacing`. The caller fills `rows`, then hands `list`
/// to the scroll area last (setWidget turns the list's own fill on).
struct ScrolledRows {
    QScrollArea* scroll;
    QWidget* list;
    QVBoxLayout* rows;
};
ScrolledRows makeScrolledRows(const QMargins& margins = {}, int spacing = 0);

}  // namespace ostrel
