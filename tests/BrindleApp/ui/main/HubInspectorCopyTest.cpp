// The inspector's "Скопировать" copies the text the menu was opened on, also when the inspector
// was rebuilt (its labels deleted) while the menu was open, as the hub's polling does every second.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/ui/main/HubStatusViews.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

TEST(HubInspectorCopy, CopiesTheShownTextEvenWhenARefreshDeletedTheLabelMeanwhile)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    HubBrowserInspector inspector(nullptr);
    HubFavorite favorite;
    favorite.address = QStringLiteral("adc://127.0.0.1:4111/");
    favorite.nickname = QStringLiteral("kx");
    inspector.setFavorite(favorite);
    inspector.show();

    QPointer<QLabel> copyable;
    for (QLabel *label : inspector.findChildren<QLabel *>())
        if (label->contextMenuPolicy() == Qt::CustomContextMenu && label->text() == favorite.address)
            copyable = label;
    ASSERT_TRUE(copyable);
    QApplication::clipboard()->setText(QStringLiteral("before"));

    bool chosen = false;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        inspector.refresh(); // what the store's poll does while the menu is open
        for (QAction *item : menu->actions())
            if (item->text() == QStringLiteral("Скопировать")) {
                chosen = true;
                item->trigger();
            }
        menu->close();
    });
    emit copyable->customContextMenuRequested(QPoint(2, 2));
    EXPECT_TRUE(chosen);
    EXPECT_TRUE(copyable.isNull()) << "the refresh replaced the label";
    EXPECT_EQ(QApplication::clipboard()->text(), favorite.address);
}
