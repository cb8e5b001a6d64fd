#pragma once

// The caption under captioned images and attachment sets, and the caption input of the send
// confirmation, which takes mentions of the target chat's members.
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QPlainTextEdit;

namespace ostrel {

class ComposerTextBinding;
class MentionOverlayController;
class MentionTextEditingController;
class ProviderContainer;

/// Draws `child` in the sender's bubble colours; an own caption follows the chat's wallpaper
/// colours when the chat has them.
class AttachmentCaptionBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 16;

    AttachmentCaptionBubble(ProviderContainer& container, const QString& chatId, bool isMine, const QMargins& padding,
                            int maxWidth, QWidget* child, QWidget* parent = nullptr);

    QColor fill() const;
    QColor border() const;
    /// The width its height is measured at, at most; by default its maximum width. A row that
    /// is measured before it is resized gives the width it will then hold the caption to.
    void setMeasureCap(std::function<int()> cap) { m_measureCap = std::move(cap); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool schemeInEffect() const;

    ProviderContainer& m_container;
    QString m_chatId;
    bool m_isMine;
    std::function<int()> m_measureCap;
};

class AttachmentCaptionField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 3;

    /// With `chatId`, "@" offers the chat's members; with `onSubmit`, Enter submits (Shift+Enter
    /// breaks the line, and an Enter that commits an input method's text stays with it).
    AttachmentCaptionField(ProviderContainer& container, MentionTextEditingController& controller,
                           std::optional<QString> chatId, std::function<void()> onSubmit, QWidget* parent = nullptr);
    ~AttachmentCaptionField() override;

    QPlainTextEdit* editor() const { return m_editor; }
    MentionOverlayController* mentionPicker() const { return m_picker; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();

    QPlainTextEdit* m_editor;
    ComposerTextBinding* m_binding;
    MentionOverlayController* m_picker = nullptr;
    std::function<void()> m_onSubmit;
    bool m_handlesKeys;
};

}  // namespace ostrel
