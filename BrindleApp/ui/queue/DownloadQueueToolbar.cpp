/*
 * Builds a row of icon actions that ask a hook for the chosen jobs at the moment of a click, so
 * the selection is not stored here. The constructor creates the actions without text and files
 * them under short ids. update() later finds them by those ids to set texts, enabled state,
 * visibility and the check mark, so the owner has to call it once before the bar is readable.
 */
#include "BrindleApp/ui/queue/DownloadQueueToolbar.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

DownloadQueueToolbar::DownloadQueueToolbar(DownloadQueueStore &store, Hooks hooks, QWidget *parent)
    : QToolBar(parent), m_store(store), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("downloads.toolbar"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));
    add(QStringLiteral("pause"), "media-playback-pause", [this] { m_store.pause(m_hooks.chosen()); });
    add(QStringLiteral("resume"), "media-playback-start", [this] { m_store.resume(m_hooks.chosen()); });
    add(QStringLiteral("remove"), "edit-delete", [this] { m_hooks.remove(m_hooks.chosen()); });
    // The handler can stay empty because the menu attached below does the work.
    QAction *priority = add(QStringLiteral("priority"), "view-sort", [] {});
    auto *menu = new QMenu(this);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (QueuePriority p : {QueuePriority::highest, QueuePriority::high, QueuePriority::normal, QueuePriority::low, QueuePriority::lowest})
            menu->addAction(title(p), this, [this, p] { m_store.setPriority(p, m_hooks.chosen()); });
    });
    priority->setMenu(menu);
    // In the default delayed mode a short click would only run the empty handler, and the menu
    // would need a long press.
    if (auto *button = qobject_cast<QToolButton *>(widgetForAction(priority)))
        button->setPopupMode(QToolButton::InstantPopup);
    // Lifts every hold a restart left and nothing else: a file the user paused stays paused.
    add(QStringLiteral("resumeAll"), "media-seek-forward", [this] { m_store.releaseRestartHolds(); });
    // The expanding blank widget takes the free width and pushes the inspector switch to the far
    // end.
    auto *spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
    QAction *info = add(QStringLiteral("inspector"), "dialog-information", [this] { m_hooks.toggleInspector(); });
    info->setCheckable(true);
}

QAction *DownloadQueueToolbar::add(const QString &id, const char *icon, std::function<void()> run)
{
    QAction *action = addAction(QIcon::fromTheme(QString::fromLatin1(icon)), QString());
    action->setObjectName(QStringLiteral("downloads.") + id);
    connect(action, &QAction::triggered, this, std::move(run));
    m_actions.insert(id, action);
    return action;
}

// Each id used here must match one given to add(): operator[] on the hash would insert a null
// action for an unknown id, and the call on it would crash.
void DownloadQueueToolbar::update(bool usable, bool inspectorShown)
{
    const auto set = [this](const QString &id, const QString &text, const QString &help) {
        m_actions[id]->setText(text);
        m_actions[id]->setToolTip(help);
    };
    set(QStringLiteral("pause"), L10n::tr(ru("Пауза")), L10n::tr(ru("Приостановить выбранные загрузки")));
    set(QStringLiteral("resume"), L10n::tr(ru("Продолжить")), L10n::tr(ru("Продолжить выбранные загрузки")));
    set(QStringLiteral("remove"), L10n::tr(ru("Удалить из очереди")),
        L10n::tr(ru("Убирает записи и незавершённые частичные файлы. Скачанные файлы не удаляются.")));
    set(QStringLiteral("priority"), L10n::tr(ru("Приоритет")), L10n::tr(ru("Изменить приоритет выбранных загрузок")));
    set(QStringLiteral("resumeAll"), L10n::tr(ru("Продолжить всё")), L10n::tr(ru("Снять удержание после перезапуска со всех записей")));
    set(QStringLiteral("inspector"), L10n::tr(ru("Сведения")), L10n::tr(ru("Показать или скрыть источники выбранной загрузки")));
    for (const char *id : {"pause", "resume", "remove", "priority"})
        m_actions[QString::fromLatin1(id)]->setEnabled(usable);
    m_actions[QStringLiteral("resumeAll")]->setVisible(m_store.queue().restartHeldCount() >= 1);
    // setChecked() emits toggled but not triggered, so following the pane's state does not call
    // toggleInspector again.
    m_actions[QStringLiteral("inspector")]->setChecked(inspectorShown);
}
