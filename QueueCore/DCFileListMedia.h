/*
 * Holds one file's three media texts and two numbers as a plain value that compares field by
 * field; a default-constructed one has empty texts and zeros.
 */
#pragma once
// The audio/video facts a file list carries for one file.
#include <QString>
#include <QtGlobal>

struct DCFileListMedia {
    QString video;
    QString audio;
    QString resolution;
    qint64 bitrate = 0;
    qint64 seconds = 0;

    DCFileListMedia() = default;
    DCFileListMedia(QString video_, QString audio_, QString resolution_, qint64 bitrate_, qint64 seconds_)
        : video(std::move(video_)), audio(std::move(audio_)), resolution(std::move(resolution_)),
          bitrate(bitrate_), seconds(seconds_)
    {
    }
    friend bool operator==(const DCFileListMedia &, const DCFileListMedia &) = default;
};
