#pragma once

// The card of a link to a hosted Glimlet in a message: its icon, name and host, and the label
// "Glimlet"; a click opens the link.
#include "app/framework/widgets/consumer_widget.h"

#include <QString>
#include <optional>

namespace ostrel {

class ElidedLabel;
class GlimletFavicon;
class InkSurface;

class GlimletCardBlock : public ConsumerWidget {
    Q_OBJECT
public:
    /// `previewText` is the link preview's title; `ownerAgentId` the agent that owns the Glimlet.
    GlimletCardBlock(ProviderContainer& container, QString url, std::optional<QString> previewText = {},
                     std::optional<QString> ownerAgentId = {}, QWidget* parent = nullptr);

    QString shownName() const;
    /// Whether the host line is shown under the name.
    bool showsHost() const;
    GlimletFavicon* favicon() const { return m_favicon; }
    InkSurface* surface() const { return m_surface; }

protected:
    void render() override;

private:
    QString m_url;
    QString m_previewText;
    QString m_host;
    ElidedLabel* m_name = nullptr;
    QWidget* m_hostBox = nullptr;
    ElidedLabel* m_hostLabel = nullptr;
    GlimletFavicon* m_favicon = nullptr;
    InkSurface* m_surface = nullptr;
};

}  // namespace ostrel
