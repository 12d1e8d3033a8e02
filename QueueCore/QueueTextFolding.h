#pragma once
// Case- and diacritic-insensitive folding of search texts: decompose, fold case, decompose
// again, drop the non-spacing marks. The result is in canonical decomposed form, so folded
// texts that are canonically equivalent are also byte-identical.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace QueueTextFolding {
QString fold(const QString &text);
// Folds UTF-8 text. Returns `text` itself (sharing its data) when folding changes nothing.
QByteArray foldUtf8(const QByteArray &text);
QByteArray foldUtf8(QByteArrayView text);
}
