#pragma once

// The Glimlet tab: every pinned or recently opened Glimlet in one card per agent that made it,
// cards the user reorders by dragging, the help overlay and "Close all" while any window runs.
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>

namespace ostrel {

class AppButton;
class GlimletAgentGroupCard;
class GlimletEducation;
class ReorderableCardGrid;

/// How many tile columns each card gets on a page `width` wide: as many 120-wide tiles 12 apart as
/// fit in a third of the page, 2 to 6.
int glimletTileColumnsFor(double width);

/// Pinned entries, then the recent ones not pinned, by first opening, grouped by owning agent in
/// the saved order, the unowned group last.
QList<GlimletAgentGroup> glimletDesktopGroups(const QList<GlimletEntry>& pinned, const QList<GlimletEntry>& recent,
                                              const QStringList& agentOrder);

class GlimletDesktopPage final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit GlimletDesktopPage(ProviderContainer& container, QWidget* parent = nullptr);

    QList<GlimletAgentGroupCard*> cards() const;
    ReorderableCardGrid* grid() const { return m_grid; }
    GlimletEducation* introduction() const { return m_introduction; }
    /// Shown only while a Glimlet window runs.
    AppButton* closeAllButton() const { return m_closeAll; }
    int columns() const { return m_columns; }

protected:
    void render() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void openEntry(const GlimletEntry& entry);
    void swapCards(const QStringList& ownedOrder, int from, int to);

    int m_columns = 2;
    QPointer<QWidget> m_content;
    QPointer<ReorderableCardGrid> m_grid;
    QPointer<GlimletEducation> m_introduction;
    QPointer<AppButton> m_closeAll;
};

}  // namespace ostrel
