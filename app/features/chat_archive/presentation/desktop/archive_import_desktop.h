#pragma once

// The restore page: pick an archive, see whether it can be restored here, choose chats and follow
// the restore. The restore itself lives in the import controller, so the page may close meanwhile.
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/framework/async/alive.h"
#include "app/framework/state/provider.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class AppButton;
class AppLocalizations;
class FriendMultiPickerBody;
class SelectAllRow;
struct ArchiveTaskState;

/// Asks the user for a zip file, starting in `startFolder`; "" when the user cancelled.
using ArchiveZipPicker = std::function<QCoro::Task<QString>(QWidget* context, QString startFolder)>;
/// A file-open dialog limited to zip files, modal to its window without a loop of its own; tests
/// put their own choice here.
extern const Provider<ArchiveZipPicker> archiveZipPickerProvider;

/// The line under "Restore complete": what was restored, that everything read was here already,
/// or that nothing of the chosen chats could be read at all.
QString archiveImportDoneLine(const AppLocalizations& l10n, const ArchiveImportOutcome* outcome);

class ArchiveImportDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit ArchiveImportDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~ArchiveImportDesktop() override;

    const std::optional<QString>& pickedPath() const { return m_path; }
    const std::optional<ArchivePreview>& preview() const { return m_preview; }
    const QSet<QString>& selectedIds() const { return m_selected; }
    /// Runs the pick (the footer's choose buttons do the same).
    QCoro::Task<void> pick();

protected:
    void render() override;

private:
    enum class View { none, form, running, done };

    void show(View view, QWidget* content, QWidget* footer);
    void renderRunning(const ArchiveTaskState& task);
    void renderDone(const ArchiveTaskState& task);
    void renderForm();
    QWidget* buildFormBody();
    void toggle(const QString& chatId);
    void toggleAll();
    void syncSelection();
    void restoreSelected();

    std::optional<QString> m_path;
    std::optional<ArchivePreview> m_preview;
    bool m_loading = false;
    QSet<QString> m_selected;
    /// Bumped whenever the pick or its preview changes, so the form is rebuilt only then.
    quint64 m_formGeneration = 0;
    quint64 m_shownGeneration = ~quint64(0);
    View m_view = View::none;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_footer;
    QPointer<FriendMultiPickerBody> m_body;
    QPointer<SelectAllRow> m_allRow;
    QPointer<QLabel> m_summary;
    QPointer<AppButton> m_restoreButton;
    AliveFlag m_alive;
};

}  // namespace ostrel
