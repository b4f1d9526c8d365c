#pragma once

#include "ui/FixedWindow.h" // CenterForm

class QWidget;

// Shows only the window's client area: the window keeps its caption, which the task bar shows,
// and the close command still reaches it, but the window manager draws no frame or title bar.
void ClipWindowToClient(QWidget* window);
