// Remote paths split into names: both separators, no empty names, and "." and ".." either
// dropped (they never climb) or kept as names for a later check.
#include "BrindleApp/foundation/RemotePath.h"

#include <gtest/gtest.h>

namespace {

using Dots = RemotePath::Dots;

TEST(RemotePath, ComponentsSplitAtBothSeparators)
{
    struct Case {
        QString path;
        QStringList dropped, kept;
    };
    // Each row holds the input, then the names under the default argument, which drops dots, and
    // under Dots::kept. For "a\\..\\b" the default gives a, b: the ".." goes but takes no
    // neighbour with it. "..." is an ordinary name in both columns, and spaces around a name are
    // part of it.
    const std::vector<Case> cases{
        {"Share\\Music\\song.mp3", {"Share", "Music", "song.mp3"}, {"Share", "Music", "song.mp3"}},
        {"Music/Artist/Album/01.mp3", {"Music", "Artist", "Album", "01.mp3"}, {"Music", "Artist", "Album", "01.mp3"}},
        {"\\\\Share//Music\\/", {"Share", "Music"}, {"Share", "Music"}},
        {"a\\..\\b", {"a", "b"}, {"a", "..", "b"}},
        {"./a/.../b/.", {"a", "...", "b"}, {".", "a", "...", "b", "."}},
        {" a /b ", {" a ", "b "}, {" a ", "b "}},
        {"", {}, {}},
        {"\\/", {}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RemotePath::components(c.path), c.dropped) << c.path.toStdString();
        EXPECT_EQ(RemotePath::components(c.path, Dots::kept), c.kept) << c.path.toStdString();
    }
}

TEST(RemotePath, FoldersLeaveOutAFilesOwnName)
{
    // The flag says whether the last name is a folder too: false leaves out "01.mp3", while true
    // keeps "c" two lines below.
    EXPECT_EQ(RemotePath::folders(u"Music/Artist/Album/01.mp3", false, Dots::kept), (QStringList{"Music", "Artist", "Album"}));
    EXPECT_EQ(RemotePath::folders(u"/Music//Artist/", true, Dots::kept), (QStringList{"Music", "Artist"}));
    EXPECT_EQ(RemotePath::folders(u"a/b/c", true, Dots::kept), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(RemotePath::folders(u"a\\..\\b.mp3", false, Dots::kept), (QStringList{"a", ".."}));
    EXPECT_EQ(RemotePath::folders(u"a\\..\\b.mp3", false), (QStringList{"a"}));
    EXPECT_TRUE(RemotePath::folders(u"file.mp3", false, Dots::kept).isEmpty());
    EXPECT_TRUE(RemotePath::folders(u"", false, Dots::kept).isEmpty());
}

TEST(RemotePath, SlashedIsTheQueuesForm)
{
    // The result starts with one slash whatever the input had, runs of separators shrink to one
    // and a trailing one goes. An empty path still gives "/".
    EXPECT_EQ(RemotePath::slashed(u"Share\\\\Music/song.mp3\\"), u"/Share/Music/song.mp3");
    EXPECT_EQ(RemotePath::slashed(u"a\\..\\b.mp3"), u"/a/b.mp3");
    EXPECT_EQ(RemotePath::slashed(u"a\\..\\b.mp3", Dots::kept), u"/a/../b.mp3");
    EXPECT_EQ(RemotePath::slashed(u""), u"/");
}

} // namespace
