#pragma once
#include <QString>

namespace kxtest {
// The temporary home every test process runs in (HOME, XDG_* all point below it).
QString testHome();
// A folder next to the test binaries: where Treewarden, Hubwarden and KestrixDC are built.
QString binDir();
QString sourceDir();
QString fixturePath(const QString &relative);
}
