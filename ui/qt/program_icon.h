// The program's identity on the desktop: its desktop id and its icon.
#pragma once

#include <QIcon>
#include <QString>

// The desktop id: the name of the installed desktop entry (without
// ".desktop"), of the theme icon and of the AppStream metadata.
QString DesktopId();

// The icon for the window and its task-bar entry: the current icon theme's
// icon named DesktopId(), as the package installs it, or, when the theme has
// none, the built-in one (the same pictures, compiled into the program).
QIcon ProgramIcon();
