#pragma once

#include "app/core/models/json_value.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

/// The one-line text of a message wherever the bubble does not fit (chat list, notifications,
/// quotes, search hits), in the active language. A system message (metadata "kind") shows its
/// system line, or the service's text for a system kind this version cannot phrase; any other
/// message shows previewFromFragments().
QString previewForMessage(const QList<Fragment>& fragments, const Json& metadata);
QString previewForMessage(const QList<Fragment>& fragments, const std::optional<JsonValue>& metadata);

/// The same from stored JSON texts: the fragments as an array, the metadata as an object, or
/// empty or JSON null when there is none. Text that does not decode gives the empty preview
/// rather than an error.
QString previewFromBodyJson(const QString& bodyJson, const QString& metadataJson = {});

/// The preview of a body: texts without ask markers, mentions as "@" + name, a run of media of
/// one kind as one tag ("[Image ×3]"), unsupported content as a tag, link previews left out, a
/// Glimlet address replaced by its label; white space collapsed onto one line.
QString previewFromFragments(const QList<Fragment>& fragments);

/// What previews need to know from the layers above: whether a body is a sticker of the sticker
/// catalogue, and whether an address opens a Glimlet. The app entry installs the real tests;
/// until then no body is a sticker and no address a Glimlet.
struct PreviewRecognizers {
    std::function<bool(const QList<Fragment>&)> isSticker;
    std::function<bool(const QString&)> isGlimletUrl;
};
void setPreviewRecognizers(PreviewRecognizers recognizers);

}  // namespace ostrel
