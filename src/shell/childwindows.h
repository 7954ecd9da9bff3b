#pragma once
// The real child windows for the main window's ChildWindowFactory. Each maker expects the main
// window (Tf_Kamet) as parent and reaches the settings and the other windows through it.

#include "shell/mainwindow_children.h"

std::unique_ptr<ILogWindow> MakeLogWindow(KametSession& session, QWidget* parent);
std::unique_ptr<ILookWindow> MakeLookWindow(KametSession& session, QWidget* parent);
