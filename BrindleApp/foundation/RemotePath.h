#pragma once
// Remote paths as other users' clients write them: names separated by "\" (NMDC answers) or "/"
// (file lists, ADC and the queue). Splitting is text work only; nothing here touches the disk.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace RemotePath {
// Whether "." and ".." stay as names. Dropped, they never climb: a/../b gives a and b. Kept, they
// are ordinary names that a later check refuses or a lookup fails to find.
enum class Dots : unsigned char { dropped, kept };

// The names of a path, outermost first: split at every "\" and "/", empty pieces left out.
QStringList components(QStringView path, Dots dots = Dots::dropped);
// The folder names of a path: its components without the last one when the path names a file.
QStringList folders(QStringView path, bool isDirectory, Dots dots = Dots::dropped);
// The path in the form file lists and the queue use: "/" before each component ("/" alone when
// there is none).
QString slashed(QStringView path, Dots dots = Dots::dropped);
} // namespace RemotePath
