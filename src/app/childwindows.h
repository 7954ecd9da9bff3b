#pragma once
// Puts the fault-code and active-test windows into the main window's factory.

#include "shell/mainwindow_children.h"

void RegisterTestWindows(ChildWindowFactory& factory);
