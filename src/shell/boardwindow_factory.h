#pragma once
// The real child windows of the monitor, for the program's ChildWindowFactory. Tests that want
// fakes leave these out.

#include "shell/mainwindow_children.h"

// The board window with the board and the chart, wired to the main window that creates it.
std::function<std::unique_ptr<IBoardWindow>(KametSession&, QWidget*)> BoardWindowFactory();

// Every real child window that exists so far.
ChildWindowFactory DefaultChildWindows();
