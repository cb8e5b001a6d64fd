#pragma once

// The TLS back end (a plug-in and the crypto libraries under it) is loaded by the first socket,
// request or configuration that asks for it, a QWebSocket even for a plain ws:// address: tens of
// milliseconds of library loading that would otherwise land in whatever turn makes the first one.

namespace ostrel {

/// Loads the TLS back end on a thread of its own, once per process. Does nothing when it is
/// loaded, being loaded, or was claimed by the main thread already.
void warmUpTlsInBackground();

/// Called on the main thread before code of ours first reaches the TLS back end: waits for a
/// warm-up still running, so the back end is never loaded from two threads at once; when none
/// was started, no later one starts and the caller loads it itself.
void awaitTlsWarmUp();

}  // namespace ostrel
