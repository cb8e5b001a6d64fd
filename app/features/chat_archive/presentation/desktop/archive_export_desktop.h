#pragma once

// The export page: pick chats, follow the export, find the archive. It renders the export
// controller's state, so closing it while an export runs stops nothing, and reopening it shows
// the running or finished export until the controller is reset.
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class AppButton;
class FriendMultiPickerBody;
class SelectAllRow;
struct ArchivableChat;
struct ArchiveTaskState;

class ArchiveExportDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    /// With `initialChatId`, only that chat is chosen at first (when it is listed).
    explicit ArchiveExportDesktop(ProviderContainer& container, std::optional<QString> initialChatId = std::nullopt,
                                  QWidget* parent = nullptr);
    ~ArchiveExportDesktop() override;

    const QSet<QString>& selectedIds() const { return m_selected; }

protected:
    void render() override;

private:
    enum class View { none, picker, running, done };

    void show(View view, QWidget* content, QWidget* footer);
    void renderRunning(const ArchiveTaskState& task);
    void renderDone(const ArchiveTaskState& task);
    void renderPicker();
    QWidget* buildList(const QList<ArchivableChat>& chats);
    void seed(const QList<ArchivableChat>& chats);
    void toggle(const QString& chatId);
    void toggleAll();
    void syncSelection();
    void exportSelected();

    std::optional<QString> m_initialChatId;
    QSet<QString> m_selected;
    bool m_seeded = false;
    QList<ArchivableChat> m_chats;
    View m_view = View::none;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_footer;
    // The picker's parts, while it is shown.
    QWidget* m_listView = nullptr;
    QPointer<FriendMultiPickerBody> m_body;
    QPointer<SelectAllRow> m_allRow;
    QPointer<QLabel> m_summary;
    QPointer<AppButton> m_exportButton;
};

}  // namespace ostrel
