#include "AppLocalization/L10n.h"

#include <gtest/gtest.h>

TEST(LocalizedMessage, BuildsKeyAndArguments)
{
    const LocalizedMessage m = ru("{0} из {1}", 3, QStringLiteral("7"));
    EXPECT_EQ(m.key, QStringLiteral("{0} из {1}"));
    EXPECT_EQ(m.arguments, (QStringList{QStringLiteral("3"), QStringLiteral("7")}));
    EXPECT_EQ(ru("x", -12).arguments.front(), QStringLiteral("-12"));
}
