#pragma once

// The square app tile of the desktop Glimlet tab: the icon in a rounded square, the name below.
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QColor>
#include <QString>
#include <functional>

namespace ostrel {

class ElidedLabel;
class GlimletFavicon;

struct GlimletTileOptions {
    /// The caller uses 120.
    qreal width = 120;
    QColor background;
    /// The soft shadow under the icon square.
    bool raised = false;
    /// The accent ring round the icon square.
    bool highlighted = false;
    /// The small round badge at the square's lower right corner.
    bool showBadge = false;
    std::function<void()> onTap;
    std::function<void()> onLongPress;
};

class GlimletTile : public ConsumerWidget {
    Q_OBJECT
public:
    GlimletTile(ProviderContainer& container, GlimletEntry entry, GlimletTileOptions options,
                QWidget* parent = nullptr);

    QString shownName() const;
    GlimletFavicon* favicon() const { return m_favicon; }

protected:
    void render() override;

private:
    GlimletEntry m_entry;
    GlimletTileOptions m_options;
    ElidedLabel* m_name = nullptr;
    GlimletFavicon* m_favicon = nullptr;
};

}  // namespace ostrel
