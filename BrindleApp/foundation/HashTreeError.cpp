/*
 * Turns each tree error into the Russian text shown to the user.
 */
#include "BrindleApp/foundation/HashTreeError.h"

LocalizedMessage userText(HashTreeError error)
{
    switch (error) {
    case HashTreeError::foreignTree:
        return ru("Дерево хешей источника не совпадает с TTH файла.");
    case HashTreeError::malformed:
        return ru("Источник прислал повреждённое дерево хешей.");
    case HashTreeError::unavailable:
        return ru("Компонент проверки TTH недоступен.");
    case HashTreeError::helperFailed:
        // Leaves the switch for the final return, which also answers a value outside the enum.
        break;
    }
    return ru("Компонент проверки TTH завершился с ошибкой.");
}
