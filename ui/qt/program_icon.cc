/*
 * Six PNG sizes from the program's resources make the fallback icon that the theme lookup gets.
 */
#include "ui/qt/program_icon.h"

#include <QSize>

QString DesktopId() { return QStringLiteral(LOGCOLLECTOR_APP_ID); }

QIcon ProgramIcon() {
  QIcon built_in;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    built_in.addFile(QStringLiteral(":/icons/logcollector-%1.png").arg(size), QSize(size, size));
  }
  return QIcon::fromTheme(DesktopId(), built_in);
}
