#pragma once
// A fixture for texts: the user's locale is US English (so digit grouping is known), a case
// switches the interface language with use(), and both are put back afterwards.
#include "AppLocalization/LanguageSelection.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace kxtest {
class InterfaceLanguageTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override
    {
        LanguageSelection::shared().select(AppLanguage::russian);
        QLocale::setDefault(QLocale::system());
    }
    static void use(AppLanguage language) { LanguageSelection::shared().select(language); }
    static QString u8(const char *s) { return QString::fromUtf8(s); }
};
}
