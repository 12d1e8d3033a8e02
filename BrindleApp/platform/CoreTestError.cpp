/*
 * Builds the Russian text shown for each error kind, inserting the detail only for the two kinds
 * that carry one.
 */
#include "BrindleApp/platform/CoreTestError.h"

LocalizedMessage CoreTestError::userText() const
{
    switch (kind) {
    case Kind::unavailable:
        return ru("Изолированный тест ядра недоступен: {0}", detail);
    case Kind::rejected:
        return ru("Тестовое ядро отклонило команду: {0}", detail);
    case Kind::invalidReply:
        return ru("Ядро вернуло некорректный ответ. Тест остановлен.");
    case Kind::commandTooLarge:
        return ru("Команда превышает предел тестовой очереди.");
    case Kind::timeout:
        return ru("Ядро не ответило вовремя. Тест остановлен.");
    // Leaves the switch for the final return, which also gives any value outside the enumerators a
    // text.
    case Kind::stopped:
        break;
    }
    return ru("Тестовое ядро остановлено. Команды отключены.");
}
