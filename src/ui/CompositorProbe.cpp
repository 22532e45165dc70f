/*
 * Answers from the platform name on Wayland and otherwise asks the X server who owns the
 * compositor's selection, waiting for each reply. Without an X11 connection or a reply the answer
 * is no.
 */
#include "ui/CompositorProbe.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <memory>

namespace quillora {
namespace {

// The screen of $DISPLAY ("host:display.screen"), 0 when it names none.
int defaultScreenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // The search starts after the colon, so dots in a host name do not count: ":0.1" gives 1 and
    // ":0" gives 0.
    const qsizetype dot = display.indexOf('.', colon + 1);
    bool ok = false;
    const int screen = colon >= 0 && dot > colon ? display.mid(dot + 1).toInt(&ok) : 0;
    return ok ? screen : 0;
}

bool x11CompositorRuns(xcb_connection_t *connection)
{
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(defaultScreenNumber());
    // The 1 asks for the atom only if it exists, so probing creates none. The caller owns xcb
    // replies and releases them with free.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, selection.size(), selection.constData()),
                              nullptr),
        &free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false; // nobody ever claimed it
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &free);
    // The atom can outlast the program that claimed it, so only a current owner counts.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

bool windowsCanBeTranslucent()
{
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        return true;
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() && x11CompositorRuns(x11->connection());
}

} // namespace quillora
