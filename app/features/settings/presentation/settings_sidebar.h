#pragma once

// The settings window's sidebar: the entries of the door the window was opened at. It renders
// again when the window's state changes and when the lists it shows (agents, services, probes)
// change.
#include "app/framework/widgets/consumer_widget.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace ostrel {

class SettingsWindow;

/// One sidebar entry: a leading icon (or widget), the label (semibold when selected), and an
/// optional trailing widget.
class SettingsSidebarRow final : public QAbstractButton {
    Q_OBJECT

public:
    struct Options {
        QString label;
        int icon = 0;
        /// Drawn instead of the icon (an agent's avatar).
        QWidget* leading = nullptr;
        /// A small status dot instead of the icon (a service's probe).
        std::optional<QColor> dot;
        QWidget* trailing = nullptr;
        bool selected = false;
        /// Rows of an expanded group sit further right.
        int indent = 0;
        bool muted = false;
        bool destructive = false;
        /// Expandable headers draw an arrow: right when collapsed, down when expanded.
        std::optional<bool> expanded;
        /// What the row stands for ("section:1", "agent:<id>", ...), to mark it selected in place.
        QString key;
    };

    SettingsSidebarRow(Options options, std::function<void()> onTap, QWidget* parent = nullptr);

    const Options& options() const { return m_options; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Options m_options;
    bool m_hovered = false;
};

class SettingsSidebar final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit SettingsSidebar(ProviderContainer& container, QWidget* parent = nullptr);

    void setWindow(SettingsWindow* window);
    /// The row labelled `label`, if shown.
    SettingsSidebarRow* row(const QString& label) const;
    QList<SettingsSidebarRow*> rows() const;

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void renderGeneral(QVBoxLayout* layout);
    void renderAgents(QVBoxLayout* layout);
    /// What decides which rows there are; the rows are built again only when it changes, so a
    /// selection never deletes the row that was clicked.
    QString structureKey();
    bool rowSelected(const QString& key);

    QPointer<SettingsWindow> m_window;
    QWidget* m_body = nullptr;
    QString m_structure;
};

}  // namespace ostrel
