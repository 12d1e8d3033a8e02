#pragma once
// The interface language's settings ("AppleLanguages") kept in the application's typed defaults.
// Linux has no system-wide defaults domain: the system's languages come from the environment.
#include "AppLocalization/LanguageDefaults.h"
#include "BrindleApp/platform/UserDefaults.h"

class UserDefaultsLanguageStore final : public LanguageDefaults {
public:
    explicit UserDefaultsLanguageStore(UserDefaults &defaults) : m_defaults(defaults) {}

    QString applicationDomain() const override;
    std::optional<QStringList> appleLanguages(const QString &domain) const override;
    std::optional<QStringList> globalAppleLanguages() const override;
    bool setApplicationAppleLanguages(const std::optional<QStringList> &codes) override;

private:
    UserDefaults &m_defaults;
};
