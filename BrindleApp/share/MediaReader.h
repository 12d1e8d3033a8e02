#pragma once
// Reads the media facts of an audio or video file with libavformat: duration, picture size,
// overall bitrate and, for the first video and the first audio track, the codec as a
// four-character code with the track's rate. Only local files, only the usual containers.
#include "BrindleApp/share/MediaSummary.h"

#include <QSet>
#include <QString>

class MediaReader {
public:
    static const QSet<QString> &extensions();
    // The path's extension, lower-cased, is one of the media extensions.
    static bool examines(const QString &path);
    // Blocking; never fails: a file that cannot be read gives what was found before the
    // failure, or the empty summary.
    static MediaSummary read(const QString &file, qint64 size);
    // The codec's code as the file lists write it ("avc1", "mp4a", ".mp3", ...); empty for none.
    static QString codecCode(int codecId, quint32 containerTag);
    // The code, then the rate as "<kbit/s> кбит/с" when it is at least 1.
    static QString describe(const QString &code, double bitsPerSecond);
};
