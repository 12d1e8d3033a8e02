// Media facts of real files made with ffmpeg for this test: an MP3, an MP4 with H.264 and AAC,
// a Matroska file (which the reader reads too), two video tracks, and files it must not open.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/share/MediaReader.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The files are encoded once for the whole suite and shared by its tests, because running ffmpeg
// for each test would be slow. A test that needs another file adds it under a new name and leaves
// the shared ones unchanged.
class MediaReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The descriptions contain a translated unit, so the language is fixed before anything is
        // read.
        LanguageSelection::shared().select(AppLanguage::russian);
        // The folder is created before looking for ffmpeg because SetUp() uses path(), which needs
        // it even when the tests are about to be skipped.
        s_dir = new QTemporaryDir;
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            return;
        const QString sine = QStringLiteral("sine=frequency=440:duration=%1");
        const QString picture = QStringLiteral("testsrc=size=%1:rate=25:duration=%2");
        // Ten seconds at 128 kbit/s make about 160000 bytes, which is above the 131072 that a
        // later test needs to cut from this file.
        make(QStringLiteral("tone.mp3"), {"-f", "lavfi", "-i", sine.arg(10), "-c:a", "libmp3lame", "-b:a", "128k"});
        make(QStringLiteral("clip.mp4"), {"-f", "lavfi", "-i", picture.arg(QStringLiteral("320x240")).arg(5), "-f", "lavfi", "-i",
                                          sine.arg(5), "-c:v", "libx264", "-b:v", "1M", "-c:a", "aac", "-b:a", "96k", "-shortest"});
        make(QStringLiteral("clip.mkv"), {"-f", "lavfi", "-i", picture.arg(QStringLiteral("640x360")).arg(4), "-f", "lavfi", "-i",
                                          sine.arg(4), "-c:v", "libx264", "-b:v", "1M", "-c:a", "libopus", "-shortest"});
        // Both inputs are mapped explicitly: left to itself, ffmpeg would take a single video
        // stream. The order of the maps makes 1920x1080 the second track.
        make(QStringLiteral("two.mp4"), {"-f", "lavfi", "-i", picture.arg(QStringLiteral("1280x720")).arg(2), "-f", "lavfi", "-i",
                                         picture.arg(QStringLiteral("1920x1080")).arg(2), "-map", "0", "-map", "1",
                                         "-c:v", "mpeg4", "-q:v", "2"});
    }
    // Deleting the object also removes the folder with all files made in it.
    static void TearDownTestSuite() { delete s_dir; }

    // An assertion leaves just this function, so after one failed file the others are still made.
    // The options keep ffmpeg from waiting for input and limit its output to errors, which then
    // explain a failure.
    static void make(const QString &name, const QStringList &arguments)
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")}
                                                   << arguments << path(name));
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }
    static QString path(const QString &name) { return s_dir->path() + QLatin1Char('/') + name; }
    // The size is passed along with the path, so a file must be closed and fully written before it
    // is read here.
    static MediaSummary read(const QString &name) { return MediaReader::read(path(name), QFileInfo(path(name)).size()); }

    void SetUp() override
    {
        // Looks for the first product and not for the program, so a failed encoding of this file
        // skips the tests as well.
        if (!QFileInfo::exists(path(QStringLiteral("tone.mp3"))))
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    static QTemporaryDir *s_dir;
};
QTemporaryDir *MediaReaderTest::s_dir = nullptr;
}

TEST_F(MediaReaderTest, AudioOnlyMp3)
{
    const MediaSummary m = read(QStringLiteral("tone.mp3"));
    EXPECT_EQ(m.seconds, 10);
    EXPECT_EQ(m.bitrate, 128);
    EXPECT_EQ(m.resolution, QString());
    EXPECT_EQ(m.video, QString());
    // The rate comes in kbit/s, and the code is the four characters ".mp3" with the dot, not a
    // file extension. Without a picture, the video text and the resolution stay empty.
    EXPECT_EQ(m.audio, QStringLiteral(".mp3 128 кбит/с"));
}

TEST_F(MediaReaderTest, Mp4WithVideoAndAudio)
{
    const MediaSummary m = read(QStringLiteral("clip.mp4"));
    EXPECT_EQ(m.seconds, 5);
    EXPECT_EQ(m.resolution, QStringLiteral("320x240"));
    // Only the start is compared, because the rate after the code depends on the encoder.
    EXPECT_TRUE(m.video.startsWith(QStringLiteral("avc1 "))) << m.video.toStdString();
    EXPECT_TRUE(m.audio.startsWith(QStringLiteral("mp4a "))) << m.audio.toStdString();
    // The overall rate is the tracks' rates together: more than the audio's 96 kbit/s.
    EXPECT_GT(m.bitrate, 96);
}

TEST_F(MediaReaderTest, MatroskaIsReadToo)
{
    // Matroska keeps no per-track rates: the codes come without them, the file's rate is known.
    const MediaSummary m = read(QStringLiteral("clip.mkv"));
    EXPECT_EQ(m.seconds, 4);
    EXPECT_EQ(m.resolution, QStringLiteral("640x360"));
    EXPECT_EQ(m.video, QStringLiteral("avc1"));
    EXPECT_EQ(m.audio, QStringLiteral("opus"));
    EXPECT_GT(m.bitrate, 0);
}

TEST_F(MediaReaderTest, TheLastVideoTrackDecidesThePictureSize)
{
    const MediaSummary m = read(QStringLiteral("two.mp4"));
    EXPECT_EQ(m.resolution, QStringLiteral("1920x1080"));
    EXPECT_TRUE(m.video.startsWith(QStringLiteral("mp4v "))) << m.video.toStdString();
}

TEST_F(MediaReaderTest, FilesThatAreNotExamined)
{
    const QByteArray tone = [] {
        QFile f(path(QStringLiteral("tone.mp3")));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // This also catches a file that could not be opened, since it would give no bytes. Without
    // enough bytes the cut pieces below would be too short to test the limit.
    ASSERT_GT(tone.size(), 131072);
    // The limit is 131072 bytes and belongs to the accepted sizes: one byte less is not examined.
    // The extension is compared without case, and it decides before the content does: the whole
    // MP3 under the name tone.txt is left alone.
    const struct {
        const char *name;
        int bytes;
        bool examined;
    } cases[] = {{"small.mp3", 131071, false}, {"edge.MP3", 131072, true}, {"tone.txt", int(tone.size()), false}};
    for (const auto &c : cases) {
        QFile f(path(QString::fromLatin1(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tone.left(c.bytes));
        // Closing flushes the buffer, so that the size read from the disk is the full one.
        f.close();
        EXPECT_EQ(read(QString::fromLatin1(c.name)).audio.isEmpty(), !c.examined) << c.name;
    }
    QFile junk(path(QStringLiteral("junk.mkv")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The name and the size are acceptable here, so the content itself makes the reading fail, and
    // this must end in an empty summary.
    junk.write(QByteArray(200000, 'j'));
    junk.close();
    EXPECT_EQ(read(QStringLiteral("junk.mkv")), MediaSummary::empty());
    // This judges the name alone; none of these files exists. A name that is nothing but ".mp3"
    // has no extension, and one in a folder name does not count.
    EXPECT_TRUE(MediaReader::examines(QStringLiteral("a/b/Song.MP3")));
    EXPECT_FALSE(MediaReader::examines(QStringLiteral("a/.mp3")));
    EXPECT_FALSE(MediaReader::examines(QStringLiteral("a.mp3/b")));
}

TEST(MediaReaderCodes, FourCharacterCodes)
{
    // This test needs no files and runs without ffmpeg, so it cannot rely on the fixture to select
    // the language.
    LanguageSelection::shared().select(AppLanguage::russian);
    EXPECT_EQ(MediaReader::codecCode(0, 0x61766331), QStringLiteral("avc1")); // from the container's own code
    // The bytes are read from the highest to the lowest: 0x61766331 gives "a", "v", "c", "1". Here
    // two spaces and a control character are dropped, which leaves "A".
    EXPECT_EQ(MediaReader::codecCode(0, 0x20201F41), QStringLiteral("A"));
    EXPECT_EQ(MediaReader::codecCode(0, 0), QString());
    // The rate is in bits per second and is rounded to kbit/s: 499 becomes 0 and is left out, 1500
    // becomes 2. With an empty code the rate stands alone, without a space in front. NaN counts as
    // no rate and has to be caught before the conversion, which is undefined for it.
    EXPECT_EQ(MediaReader::describe(QStringLiteral("avc1"), 499.0), QStringLiteral("avc1"));
    EXPECT_EQ(MediaReader::describe(QString(), 1500.0), QStringLiteral("2 кбит/с"));
    EXPECT_EQ(MediaReader::describe(QStringLiteral("x"), std::nan("")), QStringLiteral("x"));
}
