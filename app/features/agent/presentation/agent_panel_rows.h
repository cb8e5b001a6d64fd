#pragma once

// The rows the agent manage page and its permission panel share, beside the panel kit's: a row
// with a title, an optional subtitle, a value (muted when it is a placeholder or a default) and a
// chevron when it leads somewhere; and a pop-up choice whose button shows its value muted when it
// is the default and a spinner while its change is on its way.
#include "app/core/theme/app_palette.h"
#include "app/core/widgets/settings_panel_kit.h"

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>

class QLabel;

namespace ostrel {

class ProviderContainer;

struct AgentPanelRowOptions {
    QString title;
    QString subtitle;
    QString value;
    bool valueMuted = false;
    bool chevron = false;
    /// Null: the row is plain text.
    std::function<void()> onTap;
};

class AgentPanelRow final : public QWidget {
    Q_OBJECT

public:
    AgentPanelRow(ProviderContainer& container, AgentPanelRowOptions options, QWidget* parent = nullptr);

    QString title() const { return m_options.title; }
    QString value() const { return m_options.value; }
    bool valueMuted() const { return m_options.valueMuted; }
    bool hasChevron() const { return m_options.chevron; }
    bool tappable() const { return bool(m_options.onTap); }
    /// What a click does.
    void activate();

private:
    AgentPanelRowOptions m_options;
};

class AgentPopupRow final : public QWidget {
    Q_OBJECT

public:
    AgentPopupRow(ProviderContainer& container, const QString& label, QList<PanelPopupOption> options, QVariant current,
                  std::function<void(const QVariant&)> onChanged, bool muted = false, bool busy = false, int buttonWidth = 116,
                  QWidget* parent = nullptr);

    QList<PanelPopupOption> options() const { return m_options; }
    QVariant current() const { return m_current; }
    /// The text the button shows.
    QString shownText() const;
    bool muted() const { return m_muted; }
    bool busy() const { return m_busy; }
    /// Lists the options in a menu at the button.
    void openMenu();
    /// What picking `value` in the menu does.
    void choose(const QVariant& value);

private:
    ProviderContainer& m_container;
    QList<PanelPopupOption> m_options;
    QVariant m_current;
    std::function<void(const QVariant&)> m_onChanged;
    bool m_muted;
    bool m_busy;
    PanelPopupButton* m_button = nullptr;
};

/// A label in a text style and a palette role that follows the theme.
QLabel* agentPanelLabel(const QString& text, bool small, QColor AppPalette::*role, QWidget* parent, bool wrap = false);

}  // namespace ostrel
