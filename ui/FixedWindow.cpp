#include "ui/FixedWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

void CenterForm(QWidget* window) {
    // Under Wayland the compositor places every window, and a program cannot learn where it is.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    window->move(area.left() + (area.width() - window->width()) / 2,
                 area.top() + (area.height() - window->height()) / 2);
}

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Writes what window managers read for the frame, just before each showing (Qt writes its own
// when it creates the native window or its flags change, never when it maps it):
// - the Motif hints: move and close only, a border, a caption and its menu;
// - the window type: a toolbar first, then Qt's own types. Managers that keep minimise against the
//   Motif hints drop it for a toolbar, but some of them never focus a toolbar on a click or when it
//   appears; FixedFocusKeeper below asks for the focus instead.
void announceFixedFrame(QWidget* window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Other platforms (offscreen, for one) may answer for X11 without an X connection.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || QGuiApplication::platformName() != QLatin1String("xcb") ||
        !window->internalWinId())
        return;
    const auto id = xcb_window_t(window->internalWinId());

    // Motif hints: flags, functions, decorations, input mode, status.
    enum : quint32 {
        FlagFunctions = 1,
        FlagDecorations = 2,
        FuncMove = 4,
        FuncClose = 32,
        DecorBorder = 2,
        DecorTitle = 8,
        DecorMenu = 16,
    };
    const quint32 hints[5] = {FlagFunctions | FlagDecorations, FuncMove | FuncClose,
                              DecorBorder | DecorTitle | DecorMenu, 0, 0};
    const xcb_atom_t motif = internAtom(connection, "_MOTIF_WM_HINTS");
    if (motif != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motif, motif, 32, 5, hints);

    const xcb_atom_t type = internAtom(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t toolbar = internAtom(connection, "_NET_WM_WINDOW_TYPE_TOOLBAR");
    if (type != XCB_ATOM_NONE && toolbar != XCB_ATOM_NONE) {
        std::vector<xcb_atom_t> types{toolbar};
        xcb_get_property_reply_t* current = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, type, XCB_ATOM_ATOM, 0, 16), nullptr);
        if (current) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current));
            const int count = xcb_get_property_value_length(current) / int(sizeof(xcb_atom_t));
            for (int i = 0; i < count; ++i)
                if (atoms[i] != toolbar)
                    types.push_back(atoms[i]);
            std::free(current);
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32,
                            quint32(types.size()), types.data());
    }
    xcb_flush(connection);
}

bool isFixedWindow(const QWidget* window) {
    return window && window->property("vidmoraFixedFrame").toBool();
}

// A toolbar is not focused by the manager on a click, and a dialog opened from it (a file dialog,
// a message box) is not focused when it appears because its parent does not hold the focus. So the
// program asks for the focus itself: for a fixed window when it appears or is clicked, for a
// window opened from one when it appears, and for the fixed window again when that one goes.
// Qt defers the request until the window is mapped.
class FixedFocusKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            if (widget->isWindow() &&
                (isFixedWindow(widget) ||
                 (widget->parentWidget() && isFixedWindow(widget->parentWidget()->window()))))
                widget->activateWindow();
            break;
        case QEvent::Hide:
            // The manager gives the focus back to a normal window, not to the toolbar the dialog
            // came from, and it does so when the dialog is unmapped, which comes after this event:
            // ask once the unmap is on its way.
            if (widget->isWindow() && widget->parentWidget() &&
                isFixedWindow(widget->parentWidget()->window())) {
                QPointer<QWidget> owner = widget->parentWidget()->window();
                QMetaObject::invokeMethod(
                    this,
                    [owner] {
                        if (owner && owner->isVisible()) {
                            owner->raise();
                            owner->activateWindow();
                        }
                    },
                    Qt::QueuedConnection);
            }
            break;
        case QEvent::MouseButtonPress:
            if (QWidget* window = widget->window();
                isFixedWindow(window) && !window->isActiveWindow())
                window->activateWindow();
            break;
        default:
            break;
        }
        return false;
    }
};

class FixedFrameKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The show event comes after the native window exists and before it is mapped.
        if (event->type() == QEvent::Show)
            announceFixedFrame(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void setFixedFrame(QWidget* window) {
    window->setProperty("vidmoraFixedFrame", true);
    window->installEventFilter(new FixedFrameKeeper(window));
    // One keeper for the application, made again if a later application object replaces it.
    static QPointer<QObject> focusKeeper;
    if (auto* app = QCoreApplication::instance(); app && !focusKeeper) {
        focusKeeper = new FixedFocusKeeper(app);
        app->installEventFilter(focusKeeper);
    }
    if (window->isVisible())
        announceFixedFrame(window);
}
