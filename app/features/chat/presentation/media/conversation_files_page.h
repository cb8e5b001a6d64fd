#pragma once

// Every attachment of one conversation under category tabs; a row opens its file, its menu copies,
// forwards, downloads or reveals it, opens it externally, or shows its message in the chat.
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/downloads/logic/download_kinds.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct AppSheetAction;
template <typename F>
class SwipeFilterView;

/// The kind a conversation file is listed as: its media kind for images, audio and video, else
/// by the name's ending.
DownloadKind conversationFileKind(const ConversationFile& file);

class ConversationFilesPage : public ConsumerWidget {
    Q_OBJECT

public:
    ConversationFilesPage(ProviderContainer& container, QString chatId, std::function<void(const QString&)> onLocateMessage,
                          QWidget* parent = nullptr);

    DownloadCategory category() const { return m_category; }
    SwipeFilterView<DownloadCategory>* filterView() const { return m_view; }
    /// The row menu of `file`, as it would be shown.
    QList<AppSheetAction> actionsFor(const ConversationFile& file);
    void open(const ConversationFile& file);
    QCoro::Task<void> download(ConversationFile file, QString url);
    /// An image saved as the "imageSave.policy" preference says, reported by outcome.
    QCoro::Task<void> saveImage(QString name, QString url);

protected:
    void render() override;

private:
    QWidget* buildCategoryPage(DownloadCategory category);
    QCoro::Task<void> showActions(ConversationFile file);
    void locate(const ConversationFile& file);
    QString downloadName(const ConversationFile& file);
    std::optional<QString> downloadedPath(const ConversationFile& file);
    bool onDesktop();
    void showSnack(const QString& text, int type);
    void setBody(QWidget* body);

    QString m_chatId;
    std::function<void(const QString&)> m_onLocateMessage;
    DownloadCategory m_category = DownloadCategory::all;
    QList<ConversationFile> m_files;
    QWidget* m_body = nullptr;
    QWidget* m_content = nullptr;
    SwipeFilterView<DownloadCategory>* m_view = nullptr;
    bool m_headerChecked = false;
};

/// Opens the files page of `chatId` in a desktop modal sheet titled "Files"; completes when the
/// sheet has closed.
QCoro::Task<void> openConversationFiles(ProviderContainer& container, QWidget* context, QString chatId,
                                        std::function<void(const QString&)> onLocateMessage);

}  // namespace ostrel
