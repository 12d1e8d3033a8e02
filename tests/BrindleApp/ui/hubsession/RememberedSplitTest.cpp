// The remembered split: the widths that follow from a stored share at a given width, within
// the panes' minimums, and a drag that stores every accepted step as a share of the width.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/PaneDivider.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/hubsession/RememberedSplit.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(RememberedSplit, WidthsFollowTheShareWithinTheMinimums)
{
    struct Case {
        double width, fraction;
        double floor, ceiling, leading;
    };
    // Chat at least 280, users at least 220, an 8-pixel divider between them.
    const Case cases[] = {
        {1000, 0.72, 280, 772, 720},
        {508, 0.72, 280, 280, 280},   // exactly both minimums: nothing to move
        {508, 0.1, 280, 280, 280},
        {1000, 0.1, 280, 772, 280},   // a small share meets the floor
        {1000, 0.99, 280, 772, 772},  // a large one leaves the users their minimum
        {2000, 0.72, 280, 1772, 1440},
        {408, 0.72, 224, 224, 224},   // too narrow: both minimums shrink in proportion
        {6, 0.72, 0, 0, 0},           // narrower than the divider
    };
    for (const Case &c : cases) {
        const auto w = RememberedSplit::widths(c.width, c.fraction, HubSessionView::chatMinimum, HubSessionView::usersMinimum);
        EXPECT_DOUBLE_EQ(w.floor, c.floor) << c.width << " " << c.fraction;
        EXPECT_DOUBLE_EQ(w.ceiling, c.ceiling) << c.width << " " << c.fraction;
        EXPECT_DOUBLE_EQ(w.leading, c.leading) << c.width << " " << c.fraction;
    }
}

TEST(RememberedSplit, TheStoredShareStaysAsDraggedAndDraggingStoresEachStep)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    const QString key = HubSessionView::fractionKey;
    ASSERT_TRUE(defaults.set(key, 0.1));
    RememberedSplit split(defaults, key, 0.72, 280, 220, new QWidget, new QWidget);
    split.resize(1000, 400);
    split.show();
    EXPECT_DOUBLE_EQ(split.current().leading, 280);
    EXPECT_EQ(defaults.doubleValue(key), 0.1); // a floor applied is not written back

    split.divider()->setValue(5000); // dragged to the right end
    EXPECT_DOUBLE_EQ(*defaults.doubleValue(key), 0.772);
    split.divider()->setValue(500);
    EXPECT_DOUBLE_EQ(*defaults.doubleValue(key), 0.5);
    split.resize(2000, 400);
    EXPECT_DOUBLE_EQ(split.current().leading, 1000);

    // Nothing stored: the initial share.
    ASSERT_TRUE(defaults.remove(key));
    EXPECT_DOUBLE_EQ(split.fraction(), 0.72);
}

}
