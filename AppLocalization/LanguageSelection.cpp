#include "AppLocalization/LanguageSelection.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

namespace {
std::mutex g_defaultsMutex;
std::shared_ptr<LanguageDefaults> g_defaults;

// "ru_RU.UTF-8@euro" -> "ru_RU"; "C"/"POSIX"/empty -> nothing.
QString localeNameToCode(QString name)
{
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return {};
    return name;
}
} // namespace

LanguageSelection::LanguageSelection(AppLanguage language, QObject *parent) : QObject(parent), m_value(language) {}

LanguageSelection &LanguageSelection::shared()
{
    // Created once even when threads race here; never destroyed, because lookups may still run
    // on background threads while the process exits.
    static LanguageSelection *const selection = [] {
        auto *s = new LanguageSelection(startupLanguage(defaults().get()));
        // The first lookup may happen on a worker thread; the selection belongs to the main
        // thread, where it is switched and its signals are delivered.
        if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
            s->moveToThread(app->thread());
        return s;
    }();
    return *selection;
}

void LanguageSelection::setDefaults(std::shared_ptr<LanguageDefaults> defaults)
{
    std::lock_guard lock(g_defaultsMutex);
    g_defaults = std::move(defaults);
}

std::shared_ptr<LanguageDefaults> LanguageSelection::defaults()
{
    std::lock_guard lock(g_defaultsMutex);
    return g_defaults;
}

AppLanguage LanguageSelection::language() const
{
    std::lock_guard lock(m_mutex);
    return m_value;
}

void LanguageSelection::select(AppLanguage language)
{
    // Observers re-localize widgets on the signals, which only the thread owning them may do.
    Q_ASSERT(QThread::currentThread() == thread());
    if (this->language() == language)
        return;
    emit aboutToChange();
    {
        std::lock_guard lock(m_mutex);
        m_value = language;
    }
    emit languageChanged(language);
    emit languageDidChange(this);
}

QStringList LanguageSelection::systemLanguages() { return systemLanguages(defaults().get()); }

QStringList LanguageSelection::systemLanguages(const LanguageDefaults *defaults)
{
    if (defaults) {
        if (std::optional<QStringList> global = defaults->globalAppleLanguages())
            return *global;
    }
    return platformPreferredLanguages();
}

QStringList LanguageSelection::platformPreferredLanguages()
{
    QStringList codes;
    auto add = [&codes](const QString &raw) {
        const QString code = localeNameToCode(raw);
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    };
    const QString language = qEnvironmentVariable("LANGUAGE");
    for (const QString &part : language.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        add(part);
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            add(value);
            break;
        }
    }
    for (const QString &ui : QLocale::system().uiLanguages())
        add(ui);
    return codes;
}

AppLanguage LanguageSelection::startupLanguage(const LanguageDefaults *defaults)
{
    if (qEnvironmentVariableIsSet(environmentOverride)) {
        const QString forced = qEnvironmentVariable(environmentOverride);
        if (forced == QLatin1String("en"))
            return AppLanguage::english;
        if (forced == QLatin1String("ru"))
            return AppLanguage::russian;
    }
    if (defaults) {
        // The standard search order: the application's own entry, then the global one.
        if (std::optional<QStringList> own = defaults->appleLanguages(defaults->applicationDomain()))
            return resolveAppLanguage(*own);
        if (std::optional<QStringList> global = defaults->globalAppleLanguages())
            return resolveAppLanguage(*global);
    }
    return resolveAppLanguage(platformPreferredLanguages());
}
