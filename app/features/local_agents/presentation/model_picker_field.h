#pragma once

// A model chooser for desktop pages: closed it shows the current choice; open, a panel under it
// with an optional search box, a keyboard-driven virtualised list and a count. The field never
// stores the choice: the caller passes the new value back after onChanged.
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace ostrel {

class DesktopSearchField;
class VirtualList;
class ModelPickerRoute;
class ModelPickerListModel;

struct ModelPickerRow {
    QString value;
    /// A model of the list.
    bool listed = false;
    /// The search text offered as a name of the user's own.
    bool typed = false;

    friend bool operator==(const ModelPickerRow&, const ModelPickerRow&) = default;
};

struct ModelPickerOptions {
    QStringList models;
    /// "" follows the host default.
    QString value;
    /// Without it the field is disabled.
    std::function<void(const QString&)> onChanged;
    QMargins padding;
    /// With a label the field is a labelled panel row.
    std::optional<QString> label;
    /// Of the value button in the labelled form.
    int width = 116;
    std::optional<QString> defaultModel;
    bool allowHostDefault = false;
    /// Accepts a typed name that is not listed; also forces the search box.
    bool allowCustom = false;
};

class ModelPickerField final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 32;
    static constexpr int kMaxListHeight = 280;

    explicit ModelPickerField(ModelPickerOptions options, QWidget* parent = nullptr);
    ~ModelPickerField() override;

    /// The rows for search text `query` (trimmed here): the typed row, the host-default row, then
    /// the listed matches (case-insensitive substring, list order).
    static QList<ModelPickerRow> rowsFor(const QStringList& models, const QString& query, bool allowCustom,
                                         bool allowHostDefault);

    const ModelPickerOptions& options() const { return m_options; }
    /// The value as the caller passes it back.
    void setValue(const QString& value);
    void setModels(const QStringList& models);
    /// Replaces the change callback; none disables the field.
    void setOnChanged(std::function<void(const QString&)> onChanged);

    QString effectiveValue() const;
    bool searchable() const;
    bool isStatic() const;
    bool isOpen() const { return m_route != nullptr; }

    /// What a tap on the closed field does.
    void open();
    void close();
    /// The panel's parts while open (null otherwise), for tests and the benchmark.
    const QList<ModelPickerRow>& rows() const { return m_rows; }
    int cursor() const { return m_cursor; }
    QWidget* panel() const;
    QLineEdit* searchEdit() const;
    VirtualList* list() const;
    QLabel* countLabel() const { return m_count; }
    QLabel* noMatchLabel() const { return m_noMatch; }
    /// The text the closed field shows.
    QString shownText() const;
    /// Whether `row` carries the check mark.
    bool isSelectedRow(const ModelPickerRow& row) const;

    void moveCursor(int step);
    void commitRow(int index);
    /// Enter: commits the cursor row when the cursor is within the rows.
    void commitCursor();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ModelPickerRoute;
    friend class ModelPickerListModel;
    void rebuild();
    void setQuery(const QString& text);
    void updateFooter();
    void scrollCursorIntoView();
    int indexOfValue() const;
    QWidget* buildPanel();
    /// The text part's rectangle in this widget (the labelled form's value button).
    QRect anchorRect() const;
    void panelClosed();

    ModelPickerOptions m_options;
    QList<ModelPickerRow> m_rows;
    int m_cursor = 0;
    QString m_query;
    QPointer<QWidget> m_focusBefore;
    /// The open panel's route (a ModelPickerRoute) and its list (a VirtualList).
    QPointer<QWidget> m_route;
    QWidget* m_labelled = nullptr;
    DesktopSearchField* m_search = nullptr;
    QPointer<QWidget> m_listWidget;
    VirtualList* m_list = nullptr;
    std::unique_ptr<ModelPickerListModel> m_listModel;
    QWidget* m_listBlock = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_countBlock = nullptr;
    QLabel* m_noMatch = nullptr;
    bool m_hovered = false;
};

}  // namespace ostrel
