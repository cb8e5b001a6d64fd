/*
 * Holds a system-wide key combination on X11 through passive key grabs, and decides which hot key
 * a session gets. registerKey translates the key to a keysym, then to a keycode, and grabs it on
 * each root window; the application's native event filter then recognises the key events and calls
 * pressed. m_keycode, m_modifiers and m_grabs describe the held combination together: the filter
 * compares against them and unregisterKey needs them to release the grabs.
 */
#include "host/screenshot/global_hot_key.h"

#include "host/screenshot/x11_connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <xcb/xcb.h>

namespace ostrel::host {

namespace {

// A passive grab matches the exact modifier state, so each combination of the two lock bits needs
// a grab of its own.
constexpr quint16 kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

/// The keycode the server's keyboard mapping gives `keysym` (or its upper-case twin), 0 for none.
quint8 keycodeOf(xcb_connection_t* connection, quint32 keysym) {
    // The mapping is one flat list with perCode keysyms for each keycode, starting at the lowest
    // keycode. With first 8 and perCode 7, a match at index 210 is keycode 8 + 210 / 7 = 38. The
    // first match wins.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const quint8 first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count), nullptr);
    if (!reply) return 0;
    const int perCode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    const quint32 upper = (keysym >= 'a' && keysym <= 'z') ? keysym - 32 : keysym;
    quint8 found = 0;
    for (int i = 0; i < length && !found; ++i) {
        if (syms[i] == keysym || syms[i] == upper) found = quint8(first + i / perCode);
    }
    // The keysyms point into the reply, which xcb leaves to the caller to free, so it goes only
    // after the search.
    free(reply);
    return found;
}

}  // namespace

// Letters become lower-case keysyms, 83 to 115 for "S"; digits keep their number; key 113 (F2)
// becomes 0xffbe + 1 = 0xffbf.
quint32 hotKeySym(qint64 key) {
    if (key >= 'A' && key <= 'Z') return quint32(key - 'A' + 'a');
    if (key >= '0' && key <= '9') return quint32(key);
    if (key >= 112 && key <= 123) return quint32(0xffbe + (key - 112));  // F1 …
    return 0;
}

// Bits 5 (Alt and Shift) become Mod1 | Shift, 8 | 1 = 9. Other bits are dropped.
quint16 hotKeyX11Modifiers(qint64 modifiers) {
    quint16 mask = 0;
    if (modifiers & 1) mask |= XCB_MOD_MASK_1;
    if (modifiers & 2) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & 4) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & 8) mask |= XCB_MOD_MASK_4;
    return mask;
}

// The filter stays installed for the life of the object and passes everything on while nothing is
// grabbed.
X11GlobalHotKey::X11GlobalHotKey() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

X11GlobalHotKey::~X11GlobalHotKey() {
    unregisterKey();
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool X11GlobalHotKey::available() const { return x11Connection() != nullptr; }

// The grabs are released with m_keycode, so the fields are cleared only afterwards. The flush is
// needed because xcb otherwise keeps the requests in its buffer. It may be called with nothing
// held.
void X11GlobalHotKey::unregisterKey() {
    xcb_connection_t* connection = x11Connection();
    if (connection) {
        for (const Grab& grab : std::as_const(m_grabs)) xcb_ungrab_key(connection, m_keycode, grab.root, grab.modifiers);
        xcb_flush(connection);
    }
    m_grabs.clear();
    m_keycode = 0;
    m_modifiers = 0;
}

// The old combination goes first, so every false return leaves none held.
bool X11GlobalHotKey::registerKey(qint64 key, qint64 modifiers) {
    unregisterKey();
    xcb_connection_t* connection = x11Connection();
    const quint32 keysym = hotKeySym(key);
    if (!connection || !keysym) return false;
    const quint8 keycode = keycodeOf(connection, keysym);
    if (!keycode) return false;
    const quint16 mask = hotKeyX11Modifiers(modifiers);

    struct Pending {
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    // All grabs are sent before the first answer is awaited, which saves a round trip for each;
    // one screen means four of them.
    QList<Pending> pending;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it)) {
        for (quint16 variant : kLockVariants) {
            const quint16 grabMask = mask | variant;
            pending.append({{it.data->root, grabMask},
                            xcb_grab_key_checked(connection, 1, it.data->root, grabMask, keycode, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC)});
        }
    }
    // Set before the answers are checked, because unregisterKey below needs the keycode to give
    // back the grabs that were granted.
    m_keycode = keycode;
    m_modifiers = mask;
    bool refused = false;
    for (const Pending& p : std::as_const(pending)) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, p.cookie)) {
            refused = true;  // BadAccess: another client holds the combination
            free(error);
        } else {
            m_grabs.append(p.grab);
        }
    }
    // All or nothing: with one variant missing, the shortcut would work or fail depending on the
    // lock keys.
    if (refused) {
        unregisterKey();
        return false;
    }
    return true;
}

bool X11GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_grabs.isEmpty() || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client and is not part of the type.
    const quint8 type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* keyEvent = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Leaves out the locks and the pointer buttons. Alt and Shift with Mod2 on arrive as 8 + 1 +
    // 16 = 25, and 25 masked is 9, the stored mask.
    const quint16 relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    if (keyEvent->detail != m_keycode || (keyEvent->state & relevant) != m_modifiers) return false;
    if (type == XCB_KEY_PRESS) pressed();
    // A matching release is consumed as well, though only the press starts anything, so Qt sees
    // neither.
    return true;
}

namespace {

/// The hot key of a session that offers no global shortcuts.
class UnavailableHotKey final : public GlobalHotKey {
public:
    bool available() const override { return false; }
    bool registerKey(qint64, qint64) override { return false; }
    void unregisterKey() override {}
};

}  // namespace

// The environment is asked too, because under XWayland Qt's platform name is "xcb" although the
// session is Wayland.
bool waylandSession() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// A Wayland session gets the unavailable hot key here; the overlay controller creates the portal
// one itself, since that needs a DesktopPortal. Other platforms such as "offscreen" get the
// unavailable one too.
std::unique_ptr<GlobalHotKey> createGlobalHotKey() {
    if (!waylandSession() && QGuiApplication::platformName() == QLatin1String("xcb")) return std::make_unique<X11GlobalHotKey>();
    return std::make_unique<UnavailableHotKey>();
}

}  // namespace ostrel::host
