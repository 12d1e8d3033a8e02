/*
 * Walks a menu's actions and rewrites the titles it recognizes. The overloads taking a menu bar or
 * a menu only check for null and hand their actions to the one taking a list, which calls itself
 * for the submenus it finds. Top-level entries are recognized by their present text, other items
 * by object name through standardTitle(). Nothing is remembered between calls, so each change of
 * language needs a new call.
 */
#include "BrindleApp/ui/app/NativeMenuLocalization.h"

#include "AppLocalization/L10n.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

namespace NativeMenuLocalization {
namespace {
const LocalizedMessage &topLevel(int i)
{
    static const LocalizedMessage titles[] = {ru("Файл"), ru("Правка"), ru("Вид"), ru("Окно"), ru("Справка")};
    return titles[i];
}
// Must equal the number of titles in topLevel(), which is indexed directly with values below this.
constexpr int kTopLevelCount = 5;
}

QString applicationName()
{
    // Set by the application at start; a test binary or a plain QApplication has none of ours.
    const QVariant name = QCoreApplication::instance() ? QCoreApplication::instance()->property("kxBundleName") : QVariant();
    // A property that is unset, empty or not a string falls through to the fixed name.
    if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
        return name.toString();
    return QStringLiteral("KestrixDC++");
}

std::optional<QString> standardTitle(const QString &identifier, AppLanguage language)
{
    const QString app = applicationName();
    // Built afresh on each call, not static, because some entries carry the current application
    // name.
    const std::pair<const char *, LocalizedMessage> table[] = {
        {"orderFrontStandardAboutPanel:", ru("О программе {0}", app)},
        {"hide:", ru("Скрыть {0}", app)},
        {"hideOtherApplications:", ru("Скрыть остальные")},
        {"unhideAllApplications:", ru("Показать все")},
        {"terminate:", ru("Завершить {0}", app)},
        {"showSettingsWindow:", ru("Настройки…")},
        {"_showSettingsWindow:", ru("Настройки…")},
        {"performClose:", ru("Закрыть")},
        {"closeAll:", ru("Закрыть все")},
        {"cut:", ru("Вырезать")},
        {"copy:", ru("Копировать")},
        {"paste:", ru("Вставить")},
        {"selectAll:", ru("Выбрать всё")},
        {"performMiniaturize:", ru("Свернуть")},
        {"performZoom:", ru("Увеличить")},
        {"arrangeInFront:", ru("Все окна на передний план")},
    };
    for (const auto &[key, message] : table) {
        if (identifier == QLatin1String(key))
            return L10n::tr(message, language);
    }
    return std::nullopt;
}

void refresh(const QList<QAction *> &items, AppLanguage language, bool isMainMenu)
{
    for (QAction *item : items) {
        if (item->isSeparator())
            continue;
        if (isMainMenu) {
            for (int i = 0; i < kTopLevelCount; ++i) {
                const QString title = item->text();
                // Both languages are compared because the entry may show either. With "File" on
                // screen and Russian chosen, i = 0 matches the English text and the entry becomes
                // "Файл".
                if (title != L10n::tr(topLevel(i), AppLanguage::english) && title != L10n::tr(topLevel(i), AppLanguage::russian))
                    continue;
                const QString wanted = L10n::tr(topLevel(i), language);
                if (item->text() != wanted)
                    item->setText(wanted);
                // An action given its menu through setMenu() has a text apart from the menu's
                // title, so both are checked.
                if (item->menu() && item->menu()->title() != wanted)
                    item->menu()->setTitle(wanted);
                break;
            }
        }
        // Qt has no selectors; an item's identifier is its object name.
        if (const std::optional<QString> wanted = standardTitle(item->objectName(), language); wanted && item->text() != *wanted)
            item->setText(*wanted);
        // Passing false keeps a submenu item that happens to share a top-level title from being
        // taken for one.
        if (QMenu *sub = item->menu())
            refresh(sub->actions(), language, false);
    }
}

void refresh(QMenuBar *menuBar, AppLanguage language)
{
    if (menuBar)
        refresh(menuBar->actions(), language, true);
}

void refresh(QMenu *menu, AppLanguage language, bool isMainMenu)
{
    if (menu)
        refresh(menu->actions(), language, isMainMenu);
}
}
