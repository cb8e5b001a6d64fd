#pragma once

// The one text button of the app: every dialog, sheet, panel and page draws its buttons through
// it, so heights, paddings, colours, feedback and the loading state are the same everywhere.
#include "app/framework/widgets/pointer.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace ostrel {

namespace motion {
class Tween;
}

struct AppPalette;

/// The looks, in this order.
enum class AppButtonKind { primary, secondary, danger, ghost, neutral, tonal, ghostNeutral, dangerTinted };

enum class AppButtonSize { large, medium, small };

/// What the named forms of AppButton take besides the label and the action. An unset size takes
/// the form's default; `fullWidth` unset means "only the large size fills the width".
struct AppButtonOptions {
    std::optional<bool> fullWidth;
    QIcon leading;
    bool loading = false;
    std::optional<AppButtonSize> size;
    /// Only for ghost(): the neutral-coloured text look.
    bool neutral = false;
};

/// A clickable rounded button with a text label, an optional leading icon and a loading state.
/// It is disabled while `onPressed` is empty or while loading; switching between loading and idle
/// or between enabled and disabled cross-fades over 150 ms. Clicks (mouse, or Space while focused)
/// call `onPressed`; a disabled parent disables it too.
class AppButton : public QAbstractButton {
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    using Options = AppButtonOptions;

    /// How the button is drawn in its current state; what paintEvent uses.
    struct Look {
        QColor foreground;
        QColor background;  ///< transparent for outlined and text kinds
        QColor border;  ///< transparent for filled and text kinds
        qreal borderWidth = 0;
        /// The hover/press/focus overlay's base colour (its alpha comes from the state).
        QColor overlay;
    };

    AppButton(const QString& label, Callback onPressed, AppButtonKind kind, AppButtonSize size = AppButtonSize::medium,
              QWidget* parent = nullptr);
    ~AppButton() override;

    /// The named forms, with their default sizes: primary large, secondary medium, tonal small,
    /// neutral medium, ghost medium, danger medium, danger-tinted small.
    static AppButton* primary(const QString& label, Callback onPressed, Options options = {}, QWidget* parent = nullptr);
    static AppButton* secondary(const QString& label, Callback onPressed, Options options = {}, QWidget* parent = nullptr);
    static AppButton* tonal(const QString& label, Callback onPressed, Options options = {}, QWidget* parent = nullptr);
    static AppButton* neutral(const QString& label, Callback onPressed, Options options = {}, QWidget* parent = nullptr);
    static AppButton* ghost(const QString& label, Callback onPressed, Options options = {}, QWidget* parent = nullptr);
    static AppButton* danger(const QString& label, Callback onPressed, Options options = {}, QWidget* parent = nullptr);
    static AppButton* dangerTinted(const QString& label, Callback onPressed, Options options = {},
                                   QWidget* parent = nullptr);

    /// The width a column of ghost buttons needs to fit the widest of `labels` on one line: the
    /// label in the medium style at weight 500 under the current text scale, plus 4, plus the
    /// medium padding on both sides.
    static qreal measureGhostLabelWidth(const QStringList& labels);

    AppButtonKind kind() const { return m_kind; }
    AppButtonSize buttonSize() const { return m_size; }
    bool isLoading() const { return m_loading; }
    bool isFullWidth() const;
    /// Disabled because there is no action or because it is loading.
    bool isInactive() const { return !m_onPressed || m_loading; }
    Look look() const;
    /// The hover (8 %), focus (10 %) or press (12 %) overlay's opacity now; it moves over 150 ms,
    /// or at once under reduced motion.
    qreal overlayLevel() const;

    void setOnPressed(Callback onPressed);
    void setLoading(bool loading);
    void setKind(AppButtonKind kind);
    void setButtonSize(AppButtonSize size);
    void setLeading(const QIcon& leading);
    void setFullWidth(std::optional<bool> fullWidth);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    /// The cross-fade running after a change of kind, loading or disabled state; null when idle.
    /// Exposed so tests can step it.
    QVariantAnimation* crossFade() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Face {
        AppButtonKind kind;
        bool loading;
        bool inactive;
        bool operator==(const Face&) const = default;
    };

    Face face() const { return {m_kind, m_loading, isInactive()}; }
    /// Runs `change`, and cross-fades from the old look when it changed the face.
    template <typename F>
    void changeFace(F&& change);
    void syncInteraction();
    void syncOverlay();
    void syncSpinner();
    void applyMetrics();
    void paintFace(QPainter& painter, const QRectF& bounds, qreal overlayLevel) const;
    QFont labelFont() const;

    Callback m_onPressed;
    AppButtonKind m_kind;
    AppButtonSize m_size;
    bool m_loading = false;
    std::optional<bool> m_fullWidth;
    QIcon m_leading;
    bool m_focusVisible = false;
    motion::Tween* m_overlay;
    QVariantAnimation* m_fade = nullptr;
    QPixmap m_outgoing;
    QVariantAnimation* m_spin;
    pointer::HoverWatcher m_hover;
};

}  // namespace ostrel
