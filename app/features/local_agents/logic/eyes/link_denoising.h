#pragma once

#include <QString>

namespace ostrel {

/// Reduces link noise in extracted text: a link to a target already shown becomes its bare label,
/// and so do "control" links (a label such as "Reply" that links to five or more targets) on lines
/// with several links.
QString denoiseLinks(const QString& text);

}  // namespace ostrel
