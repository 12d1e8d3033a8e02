#pragma once
// Names in the order of the desktop's file browser: the interface language's collation, letter
// case ignored, runs of digits compared by value ("file 9" before "file 10").
#include <QCollator>
#include <QString>

namespace NameOrder {
// One collator per thread, made again when the interface language changes; cheap to call for
// every comparison of a sort.
const QCollator &collator();
inline int compare(const QString &a, const QString &b) { return collator().compare(a, b); }
}
