#pragma once

// The "glimlet" channel between App and the host's Glimlet windows: the names both sides agree on.
// Header only, so the host can use it without linking anything of App.
//
// App -> host
//   "open"      a map (keys below); answered null once the window is opened or focused, or the
//               error "BAD_ARGS" / "url required" when the map, its "url" or the URL's host is
//               missing. Opening a host whose window shows the same URL only brings it forward.
//   "close"     {"host": string}; always answered null (an unknown or empty host changes nothing
//               but still publishes "onWindows").
//   "closeAll"  no arguments; answered null.
//
// Host -> App (no reply expected)
//   "onWindows" {"hosts": list of strings in no defined order, "focused": string or null}
//   "onAction"  {"action": ..., then per action}:
//               "discuss" / "forward" / "openExternal": "url"
//               "download": "path", "filename", "mimeType", "url"
//               "downloadFailed": "reason"
//               "engineUnavailable": "reason" ("failed"; "missing" only where a runtime could be
//               installed, which this host never sends)
//               Every value of an "onAction" map is a string.
#include <QString>
#include <QStringList>

namespace ostrel::glimlet_channel {

inline const QString name = QStringLiteral("glimlet");

// Methods App calls.
inline const QString open = QStringLiteral("open");
inline const QString close = QStringLiteral("close");
inline const QString closeAll = QStringLiteral("closeAll");

// Methods the host calls.
inline const QString onWindows = QStringLiteral("onWindows");
inline const QString onAction = QStringLiteral("onAction");

// Keys of "open". A value of the wrong type counts as absent; an empty string counts as absent
// for the labels and the token, and an empty host falls back to the URL's host.
inline const QString hostKey = QStringLiteral("host");
inline const QString urlKey = QStringLiteral("url");
inline const QString titleKey = QStringLiteral("title");
inline const QString darkKey = QStringLiteral("dark");
inline const QString reloadLabelKey = QStringLiteral("reloadLabel");
inline const QString forwardLabelKey = QStringLiteral("forwardLabel");
inline const QString navBackLabelKey = QStringLiteral("navBackLabel");
inline const QString navForwardLabelKey = QStringLiteral("navForwardLabel");
inline const QString canDiscussKey = QStringLiteral("canDiscuss");
inline const QString discussLabelKey = QStringLiteral("discussLabel");
/// A map of string to string with the keys below.
inline const QString micLabelsKey = QStringLiteral("micLabels");
/// Encoded image bytes (QByteArray); bytes that do not decode count as absent.
inline const QString markKey = QStringLiteral("mark");
/// The auth cookie's value; never logged on either side.
inline const QString tokenKey = QStringLiteral("token");

/// The order App builds "open" in (the channel's map itself carries no order).
inline const QStringList openKeyOrder{hostKey,        urlKey,          titleKey,           darkKey,
                                      reloadLabelKey, forwardLabelKey, navBackLabelKey,    navForwardLabelKey,
                                      canDiscussKey,  discussLabelKey, micLabelsKey,       markKey,
                                      tokenKey};

// Keys of "micLabels". The title holds the literal placeholder below, which the host replaces by
// the page's name.
inline const QString micTitleKey = QStringLiteral("title");
inline const QString micBodyKey = QStringLiteral("body");
inline const QString micAllowKey = QStringLiteral("allow");
inline const QString micDenyKey = QStringLiteral("deny");
inline const QString micNamePlaceholder = QStringLiteral("{name}");

// Keys of "onWindows".
inline const QString hostsKey = QStringLiteral("hosts");
inline const QString focusedKey = QStringLiteral("focused");

// Keys of "onAction".
inline const QString actionKey = QStringLiteral("action");
inline const QString pathKey = QStringLiteral("path");
inline const QString filenameKey = QStringLiteral("filename");
inline const QString mimeTypeKey = QStringLiteral("mimeType");
inline const QString reasonKey = QStringLiteral("reason");

// Values of "action".
inline const QString actionDiscuss = QStringLiteral("discuss");
inline const QString actionForward = QStringLiteral("forward");
inline const QString actionOpenExternal = QStringLiteral("openExternal");
inline const QString actionDownload = QStringLiteral("download");
inline const QString actionDownloadFailed = QStringLiteral("downloadFailed");
inline const QString actionEngineUnavailable = QStringLiteral("engineUnavailable");

// Reasons of "engineUnavailable".
inline const QString engineFailed = QStringLiteral("failed");
inline const QString engineMissing = QStringLiteral("missing");

// The error of "open".
inline const QString badArgsCode = QStringLiteral("BAD_ARGS");
inline const QString badArgsMessage = QStringLiteral("url required");

/// Most windows open at once: a new host evicts the least recently used beyond this.
inline constexpr int maxWindows = 6;

}  // namespace ostrel::glimlet_channel
