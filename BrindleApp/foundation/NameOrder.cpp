#include "BrindleApp/foundation/NameOrder.h"

#include "AppLocalization/L10n.h"

#include <optional>

const QCollator &NameOrder::collator()
{
    static thread_local std::optional<QCollator> made;
    const QLocale locale = L10n::locale();
    if (!made || made->locale() != locale) {
        made.emplace(locale);
        made->setNumericMode(true);
        made->setCaseSensitivity(Qt::CaseInsensitive);
    }
    return *made;
}
