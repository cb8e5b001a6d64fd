#pragma once

// The full editor of one longer text (or its locked viewer): a field that highlights Markdown as
// it is typed, formatting from a toolbar, shortcuts and the right-click menu, a counter in
// user-perceived characters, and a save that hands the text to the caller. Inside a desktop
// modal sheet it shows a compact toolbar and a Save button; as a page it has a top bar and a
// toolbar along the bottom.
#include "app/core/text/markdown_editing.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QMenu;
class QTextEdit;

namespace ostrel {

class AppBarTextAction;
class AppButton;
class EditorToolbar;
class MarkdownHighlightController;
class ProviderContainer;

enum class MarkdownTextMode { edit, viewWithLock };

struct MarkdownTextSheetOptions {
    MarkdownTextMode mode = MarkdownTextMode::edit;
    /// The text at open, and what "changed" compares against.
    QString initialText;
    /// The page title; a modal sheet shows its own.
    QString title;
    /// In user-perceived characters; none means no limit.
    std::optional<int> maxLength;
    QString hintText;
    std::optional<QString> lockHint;
    /// Saves the text; throws on failure. The sheet does not close itself.
    std::function<QCoro::Task<void>(QString)> onSave;
};

class MarkdownTextSheet : public QWidget {
    Q_OBJECT

public:
    MarkdownTextSheet(ProviderContainer& container, MarkdownTextSheetOptions options, QWidget* parent = nullptr);
    ~MarkdownTextSheet() override;

    QTextEdit* editor() const { return m_editor; }
    QString text() const;
    bool changed() const;
    bool canCommit() const;
    bool isSaving() const { return m_saving; }
    int characterCount() const { return m_count; }
    /// Whether the layout is the modal sheet's (else the page's); decided when first shown.
    bool insideModal() const { return m_insideModal; }

    /// Formats the field's selection; nothing outside edit mode or before the field had a caret.
    void applyFormat(MarkdownFormat format);
    /// Saves when edit mode, no save running and the text changed.
    void save();

    /// The parts, once laid out (null where the layout has none).
    EditorToolbar* toolbar() const { return m_toolbar; }
    AppButton* saveButton() const { return m_saveButton; }
    AppBarTextAction* saveAction() const { return m_saveAction; }
    QLabel* counter() const { return m_counter; }
    /// The right-click menu of the field as it would open now; the caller owns it.
    QMenu* buildContextMenu(const QPoint& position);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend QCoro::Task<void> runMarkdownSheetSave(QPointer<MarkdownTextSheet> sheet,
                                                  std::function<QCoro::Task<void>(QString)> onSave, QString text);
    void buildLayout();
    QWidget* buildBottomBar();
    void textChanged(int position, int removed, int added);
    void refresh();
    void finishSave(std::exception_ptr failure);

    ProviderContainer& m_container;
    MarkdownTextSheetOptions m_options;
    QTextEdit* m_editor;
    MarkdownHighlightController* m_highlighter = nullptr;
    EditorToolbar* m_toolbar = nullptr;
    AppButton* m_saveButton = nullptr;
    AppBarTextAction* m_saveAction = nullptr;
    QLabel* m_counter = nullptr;
    bool m_built = false;
    bool m_insideModal = false;
    bool m_hadCaret = false;
    bool m_saving = false;
    bool m_trimming = false;
    int m_count = 0;
};

}  // namespace ostrel
