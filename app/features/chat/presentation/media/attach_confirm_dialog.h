#pragma once

// The sheet that lists files before they go to other chats, with a caption: files can be dropped
// on it and removed, then sent or cancelled.
#include "app/features/chat/logic/caption_content.h"
#include "app/features/chat/logic/forward_confirm_dialog.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AppButton;
class AttachmentCaptionField;
class MentionTextEditingController;
class ProviderContainer;

struct AttachConfirmResult {
    CaptionContent caption;
    /// The files kept, in order.
    QList<ForwardConfirmFile> files;
};

class DesktopAttachConfirmDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxFiles = 10;

    /// With `mentionSession`, the caption offers that chat's members after "@".
    DesktopAttachConfirmDialog(ProviderContainer& container, QList<ForwardConfirmFile> files, const QString& initialCaption,
                               std::optional<QString> mentionSession, QWidget* parent = nullptr);
    ~DesktopAttachConfirmDialog() override;

    /// Opens the sheet; none when it is cancelled or dismissed.
    static QCoro::Task<std::optional<AttachConfirmResult>> show(ProviderContainer& container, QWidget* context,
                                                                QList<ForwardConfirmFile> files, QString initialCaption,
                                                                std::optional<QString> mentionSession);

    const QList<ForwardConfirmFile>& files() const { return m_files; }
    /// Folders are refused with a warning, files beyond the limit with a notice.
    void appendDropped(const QStringList& paths);
    void removeAt(int index);
    void send();
    void cancel();
    /// Composed content when the caption holds a mention, else its plain text.
    CaptionContent captionContent() const;

    AppButton* sendButton() const { return m_send; }
    AttachmentCaptionField* captionField() const { return m_captionField; }
    /// The rows' remove buttons, in list order.
    QList<QWidget*> removeButtons() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows();
    void statSizes();
    void snack(const QString& message, bool warning);

    ProviderContainer& m_container;
    QList<ForwardConfirmFile> m_files;
    QHash<QString, qint64> m_sizes;
    std::unique_ptr<MentionTextEditingController> m_caption;
    bool m_mentionAware;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    AttachmentCaptionField* m_captionField = nullptr;
    AppButton* m_send = nullptr;
    std::shared_ptr<std::optional<AttachConfirmResult>> m_result;
};

/// Turns the forwarding flow's confirmation into the sheet above.
std::shared_ptr<ForwardConfirmDialog> makeDesktopForwardConfirmDialog(ProviderContainer& container);

}  // namespace ostrel
