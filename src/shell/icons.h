#pragma once
// The monitor's icon set (SVG resources under :/icons/), one consistent look for the menus,
// toolbars and status bar on every desktop.

#include <QIcon>
#include <QString>

class Tf_Kamet;

// An icon of the set by file name without extension ("start", "chart"); an empty icon for a
// name the set does not have.
QIcon KametIcon(const QString& name);

// The program's own picture: the window icon of every window, the splash, the wait window and
// the error dialog.
QIcon ProgramIcon();

// Gives the main window's actions their icons and shows icon and text on the toolbar buttons of
// the main actions (the 25 add-parameter buttons keep their short text only).
void ApplyActionIcons(Tf_Kamet& w);
