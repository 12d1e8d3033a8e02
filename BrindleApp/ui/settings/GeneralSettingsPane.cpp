#include "BrindleApp/ui/settings/GeneralSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguagePreference.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/DockBadgeMode.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/UserDefaultsLanguageStore.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QComboBox>
#include <QTimer>
#include <QVBoxLayout>

GeneralSettingsPane::GeneralSettingsPane(UserDefaults &defaults, QWidget *parent) : QWidget(parent), m_defaults(defaults)
{
    auto *form = new SettingsForm;
    auto *language = form->addRow(L10n::tr(ru("Язык:")), 8);
    auto *picker = new QComboBox(this);
    picker->setObjectName(QStringLiteral("settings.language"));
    picker->setAccessibleName(L10n::tr(ru("Язык приложения")));
    picker->setFixedWidth(300);
    picker->addItem(L10n::tr(ru("Как в системе")), int(LanguagePreference::system));
    picker->addItem(QStringLiteral("English"), int(LanguagePreference::english));
    picker->addItem(QStringLiteral("Русский"), int(LanguagePreference::russian));
    const UserDefaultsLanguageStore store(defaults);
    picker->setCurrentIndex(picker->findData(int(savedLanguagePreference(store, defaults.domainName()))));
    connect(picker, &QComboBox::activated, this, [this, picker] {
        const auto preference = LanguagePreference(picker->currentData().toInt());
        // The switch rebuilds the settings window's panes, this one included: not from inside
        // this combo box's own signal.
        QTimer::singleShot(0, this, [this, preference] {
            UserDefaultsLanguageStore languages(m_defaults);
            applyLanguagePreference(preference, languages, LanguageSelection::shared(), LanguageSelection::systemLanguages());
        });
    });
    language->addWidget(picker);
    language->addWidget(new SettingsNote(
        L10n::tr(ru("Вариант «Как в системе» учитывает список языков системы. Для остальных языков используется английский."))));

    auto *badge = form->addRow(L10n::tr(ru("Значок приложения:")), 6);
    auto *counter = new QComboBox(this);
    counter->setObjectName(QStringLiteral("settings.dockBadge"));
    counter->setAccessibleName(L10n::tr(ru("Счётчик")));
    counter->setFixedWidth(300);
    for (DockBadgeMode mode : DockBadgeModes::all())
        counter->addItem(DockBadgeModes::title(mode), DockBadgeModes::rawValue(mode));
    counter->setCurrentIndex(counter->findData(DockBadgeModes::rawValue(DockBadgeModes::fromStored(defaults.string(DockBadgeModes::key)))));
    connect(counter, &QComboBox::activated, this,
            [this, counter] { m_defaults.set(DockBadgeModes::key, counter->currentData().toString()); });
    badge->addWidget(counter);
    badge->addWidget(new SettingsNote(L10n::tr(
        ru("Количество активных загрузок или непрочитанных личных сообщений на значке приложения и в заголовке окна."))));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(form, this), 0, Qt::AlignHCenter);
}
