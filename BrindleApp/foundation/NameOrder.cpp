#include "BrindleApp/foundation/NameOrder.h"

#include "AppLocalization/L10n.h"

#include <optional>

const QCollator &NameOrder::collator()
{
    // Asked for on every comparison of a sort: the locale is made again only when what it is made
    // from (the interface language, the desktop's territory) changes, as making one searches
    // Qt's locale tables.
    struct Made {
        AppLanguage language;
        QLocale::Territory territory;
        QCollator collator;
    };
    static thread_local std::optional<Made> made;
    const AppLanguage language = L10n::language();
    const QLocale user;
    if (!made || made->language != language || made->territory != user.territory()) {
        QCollator collator(L10n::locale(user, language));
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        made.emplace(Made{language, user.territory(), std::move(collator)});
    }
    return made->collator;
}
