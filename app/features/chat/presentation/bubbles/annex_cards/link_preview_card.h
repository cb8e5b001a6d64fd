#pragma once

// The preview of a message's first web link (picture, title, description, host), and above the
// composer the preview of the link being typed, with its dismiss button.
#include "app/core/network/ws/fragment/fragment.h"

#include <QPixmap>
#include <QWidget>
#include <functional>

namespace ostrel {

class ClampedText;
class ElidedLabel;
class InkSurface;
class ProviderContainer;

/// The 56 × 56 picture of a link preview: the placeholder fill while it loads, the fill with a
/// globe when it cannot be shown.
class LinkPreviewThumb final : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, shown, failed };
    LinkPreviewThumb(ProviderContainer& container, QString imageUrl, QWidget* parent = nullptr);
    State state() const { return m_state; }
    /// The loaded picture; a null one counts as a failure.
    void showPicture(const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_imageUrl;
    State m_state = State::loading;
    QPixmap m_pixmap;
};

class LinkPreviewCard : public QWidget {
    Q_OBJECT
public:
    /// With `onDismiss` the card is a draft preview: one title line, no description, no tap.
    LinkPreviewCard(ProviderContainer& container, LinkPreviewFragment preview, std::function<void()> onDismiss = {},
                    QWidget* parent = nullptr);

    bool isDraft() const { return bool(m_onDismiss); }
    ClampedText* titleText() const { return m_title; }
    ClampedText* descriptionText() const { return m_description; }
    ElidedLabel* hostLabel() const { return m_host; }
    LinkPreviewThumb* thumb() const { return m_thumb; }
    InkSurface* surface() const { return m_surface; }

private:
    ProviderContainer& m_container;
    LinkPreviewFragment m_preview;
    std::function<void()> m_onDismiss;
    ClampedText* m_title = nullptr;
    ClampedText* m_description = nullptr;
    ElidedLabel* m_host = nullptr;
    LinkPreviewThumb* m_thumb = nullptr;
    InkSurface* m_surface = nullptr;
};

}  // namespace ostrel
