#include "BrindleApp/hubdirectory/PublicHubListError.h"

#include "AppLocalization/L10n.h"

QString PublicHubListError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return L10n::tr(ru("Список хабов недоступен: {0}", m_detail));
    case Kind::unsupportedSource:
        return L10n::tr(ru("Списки хабов загружаются только по HTTPS с разрешённого адреса."));
    case Kind::tooLarge:
        return L10n::tr(ru("Список хабов превышает допустимый размер."));
    case Kind::malformed:
        return L10n::tr(ru("Не удалось разобрать список хабов."));
    case Kind::empty:
        return L10n::tr(ru("В списке нет хабов с поддерживаемым адресом."));
    case Kind::duplicateSource:
        return L10n::tr(ru("Этот список уже есть."));
    case Kind::tooManySources:
        break;
    }
    return L10n::tr(ru("Списков слишком много: удалите ненужные."));
}
