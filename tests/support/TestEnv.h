#pragma once
#include <QString>

namespace kxtest {
// The temporary home every test process runs in (HOME, XDG_* all point below it).
QString testHome();
// A folder next to the test binaries: where Treewarden, Hubwarden and KestrixDC are built.
QString binDir();
QString sourceDir();
QString fixturePath(const QString &relative);
// Points HOME and the XDG folders below `home` (made as needed), so nothing the process runs
// reaches the real profile; offscreen unless a display platform is asked for.
void enterHome(const QString &home);
}
