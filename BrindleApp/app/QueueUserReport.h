#pragma once
// The texts the user menu's queue commands report: matching a user's file list against the
// queue, and taking users off the queue's sources. Counts come from the queue's results.
#include <QString>
#include <QtGlobal>

namespace QueueUserReport {
// A queue entry takes at most this many sources.
inline constexpr int sourceLimit = 64;

// One user's list: `matched` queued files found in it, `added` of them took the user as a new
// source, `full` did not because they had 64 sources already.
QString match(qsizetype matched, qsizetype added, qsizetype full, const QString &nickname);
// Several users: the new sources over all of them.
QString matched(qsizetype added);
// One user taken off `removed` files and left on `kept` (their only source, or a running download).
QString removal(qsizetype removed, qsizetype kept, const QString &nickname);
// Several users, counted as distinct files.
QString removed(qsizetype removed, qsizetype kept);
// "3 файлов" in the sense "for 3 files": the count with the user's digit grouping and the
// noun in the form these sentences need.
QString files(qsizetype count);
}
