/*
 * Turns each kind of history failure into a localisable message, filling in a version or a reason
 * where the kind carries one, and translates that message when a plain string is wanted.
 */
#include "BrindleApp/history/TransferHistoryError.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/SQLiteWriteError.h"

#include <cstring>

LocalizedMessage TransferHistoryError::userText() const
{
    switch (kind) {
    case Kind::incompatible:
        return ru("История передач записана другой версией ({0}); она не изменена.", version);
    case Kind::unreadable:
        return ru("Не удалось прочитать историю передач.");
    case Kind::corrupt:
        return ru("История передач повреждена. Исходные данные сохранены.");
    case Kind::writeFailed:
        // A code of 0 means the reason is unknown, so the plain sentence below is used instead.
        if (code > 0)
            return ru("Не удалось сохранить историю передач: {0}", sqlitefiles::profileWriteReason(code));
        return ru("Не удалось сохранить историю передач.");
    case Kind::folderNotCreated:
        return ru("Не удалось создать папку истории передач: {0}", QString::fromLocal8Bit(std::strerror(code)));
    case Kind::notEncodable:
        return ru("Запись истории передач не может быть сохранена.");
    case Kind::noThread:
        return ru("История передач не сохраняется: системе не хватило ресурсов, чтобы запустить её поток.");
    }
    // Reached only by a value outside the enum, since each kind returns from the switch.
    return ru("Не удалось прочитать историю передач.");
}

QString TransferHistoryError::description() const { return L10n::tr(userText()); }
