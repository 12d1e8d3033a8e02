// The finished section over an in-memory history: pages of 200 under date headers and the
// pagination bar, a direction switch back to the first page, actions of a missing file, clearing
// one direction after its confirmation, the preview never handing over a file that would run,
// a missing file's warning after its name, and pictures in both languages.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/transfers/TransferMenus.h"
#include "support/InterfaceLanguageTest.h"
#include "tests/BrindleApp/ui/app/TrailingMarkShown.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using Direction = FinishedTransfer::Direction;
const QString tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
const FinishedTransfer::User anna{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")};

QString shotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots"));
    return QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/") + name + QStringLiteral(".png");
}

class FinishedView : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings")));
    }
    // `downloads` entries five hours apart, newest now, and `uploads` among them.
    void fill(int downloads, int uploads)
    {
        const double now = double(QDateTime::currentSecsSinceEpoch());
        for (int i = 0; i < downloads; ++i)
            history.recordDownload(QStringLiteral("file-%1.bin").arg(i), QStringLiteral("/srv/dl/file-%1.bin").arg(i),
                                   1'048'576 + i, {anna}, 3 + i % 90, tth, now - i * 5 * 3600.0);
        for (int i = 0; i < uploads; ++i)
            history.recordUpload(QStringLiteral("up-%1.mp3").arg(i), QStringLiteral("Music/up-%1.mp3").arg(i), 5'000'000,
                                 2'500'000, anna, 12, std::nullopt, now - i * 7 * 3600.0);
    }
    // Small files downloaded into the test's folder and recorded; false when one cannot be written.
    bool download(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            if (!f.open(QIODevice::WriteOnly) || f.write("data") != 4)
                return false;
            f.close();
            history.recordDownload(QString::fromLatin1(name), f.fileName(), 4, {anna}, 1, tth, 1000);
        }
        return true;
    }
    std::unique_ptr<FinishedSectionView> view()
    {
        auto v = std::make_unique<FinishedSectionView>(history, *defaults, [](const QString &h) { return h; });
        v->open = [this](const QString &path) {
            opened << path;
            return true;
        };
        v->resize(1200, 640);
        v->show();
        settle(*v);
        return v;
    }
    static void settle(FinishedSectionView &v)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !v.presentation().isUpdating(); }, 10000));
        QTest::qWait(30);
    }
    static int rowsShown(const FinishedSectionView &v)
    {
        int n = 0;
        for (int g = 0; g < v.model()->rowCount(); ++g)
            n += v.model()->rowCount(v.model()->index(g, 0));
        return n;
    }
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    TransferHistoryStore history{std::nullopt};
    QStringList opened;
};

TEST_F(FinishedView, PagesOfTwoHundredUnderDateHeaders)
{
    fill(450, 3);
    auto v = view();
    EXPECT_EQ(rowsShown(*v), 200);
    EXPECT_GE(v->model()->rowCount(), 3); // today, yesterday, the previous days...
    EXPECT_EQ(v->model()->index(0, 0).data().toString(), QStringLiteral("Сегодня"));
    EXPECT_EQ(v->countLabel()->text(), QStringLiteral("Показано: 200 из 453"));
    EXPECT_EQ(v->pageLabel()->text(), QStringLiteral("Страница 1 из 3"));
    EXPECT_FALSE(v->previousButton()->isEnabled());
    EXPECT_TRUE(v->nextButton()->isEnabled());
    v->nextButton()->click();
    settle(*v);
    v->nextButton()->click();
    settle(*v);
    EXPECT_EQ(v->pageLabel()->text(), QStringLiteral("Страница 3 из 3"));
    EXPECT_EQ(rowsShown(*v), 53);
    EXPECT_FALSE(v->nextButton()->isEnabled());

    // A selected row and a direction switch: back to the first page, nothing selected.
    const QUuid picked = v->model()->index(0, 0, v->model()->index(0, 0)).data(FinishedTableModel::entryIdRole).toUuid();
    v->setSelection({picked});
    v->setDirection(Direction::upload);
    settle(*v);
    EXPECT_TRUE(v->state().selection.isEmpty());
    EXPECT_EQ(v->pageLabel()->text(), QStringLiteral("Страница 1 из 1"));
    EXPECT_EQ(rowsShown(*v), 3);
}

// A folder's files ending together, in one turn of the event loop: the section on show asks
// for one page for them all and redraws its rows once, and shows every one of them.
TEST_F(FinishedView, DownloadsEndingInOneTurnAreShownWithOneBuildAndOneRedraw)
{
    fill(3, 0);
    auto v = view();
    int pages = 0, redraws = 0;
    QObject counting;
    QObject::connect(&v->presentation(), &FinishedHistoryPresentation::pageChanged, &counting, [&] { ++pages; });
    QObject::connect(v->model(), &QAbstractItemModel::dataChanged, &counting, [&] { ++redraws; });
    const int groups = v->model()->rowCount();
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < 50; ++i)
        history.recordDownload(QStringLiteral("track-%1.bin").arg(i), QStringLiteral("/srv/dl/album/track-%1.bin").arg(i), 16384,
                               {anna}, 1, tth, now + 1 + i);
    settle(*v);
    EXPECT_EQ(pages, 1);
    EXPECT_LE(redraws, 2 * groups + 1) << "the rows were redrawn for every download";
    EXPECT_EQ(rowsShown(*v), 53);
    EXPECT_EQ(v->countLabel()->text(), QStringLiteral("Показано: 53 из 53"));
    EXPECT_EQ(v->model()->index(0, 1, v->model()->index(0, 0)).data().toString(), QStringLiteral("track-49.bin"));
}

TEST_F(FinishedView, AMissingFileDisablesWhatNeedsItButItsFolderStillOpens)
{
    ASSERT_TRUE(download({"kept.bin", "gone.bin", "run.sh"}));
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("gone.bin"))));
    auto v = view();
    const auto idOf = [&](const QString &name) {
        for (const auto &e : history.entries())
            if (e.name == name)
                return e.id;
        return QUuid();
    };
    const QUuid gone = idOf(QStringLiteral("gone.bin"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.fileStates().contains(gone); }, 5000));
    QTest::qWait(20);
    v->setSelection({gone});
    EXPECT_FALSE(v->previewAction()->isEnabled());
    EXPECT_FALSE(v->revealAction()->isEnabled());
    EXPECT_TRUE(v->openFolderAction()->isEnabled());
    const QModelIndex cell = v->model()->indexOf(gone).siblingAtColumn(1);
    EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Файл не найден по сохранённому пути")));

    std::unique_ptr<QMenu> menu(v->menu({gone}, v.get()));
    QStringList enabled;
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->isEnabled())
            enabled << a->text();
    EXPECT_EQ(enabled, (QStringList{QStringLiteral("Открыть папку в файловом менеджере"), QStringLiteral("Скопировать TTH"),
                                    QStringLiteral("Удалить из истории")}));

    // Quick Look opens a plain file and toggles; a script is never handed to the desktop.
    const QUuid kept = idOf(QStringLiteral("kept.bin"));
    v->setSelection({kept});
    v->previewAction()->trigger();
    EXPECT_EQ(opened, QStringList{dir.filePath(QStringLiteral("kept.bin"))});
    EXPECT_EQ(v->state().previewPath, dir.filePath(QStringLiteral("kept.bin")));
    v->previewAction()->trigger();
    EXPECT_FALSE(v->state().previewPath);
    v->setSelection({idOf(QStringLiteral("run.sh"))});
    v->previewAction()->trigger();
    v->openEntry({idOf(QStringLiteral("run.sh"))});
    EXPECT_EQ(opened.size(), 1);
    ASSERT_TRUE(history.message());
    EXPECT_TRUE(v->messageLabel()->isVisible());
}

TEST_F(FinishedView, AMissingFilesWarningFollowsItsNameAndItsArrowStays)
{
    ASSERT_TRUE(download({"kept.bin", "gone.bin"}));
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("gone.bin"))));
    QUuid kept, gone;
    for (const auto &e : history.entries())
        (e.name == QStringLiteral("gone.bin") ? gone : kept) = e.id;
    auto v = view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.fileStates().contains(gone); }, 5000));
    QTest::qWait(20);
    auto *table = v->findChild<QTreeView *>(QStringLiteral("finished.table"));
    ASSERT_TRUE(table);
    const QModelIndex goneName = v->model()->indexOf(gone).siblingAtColumn(1);
    const QModelIndex keptName = v->model()->indexOf(kept).siblingAtColumn(1);
    // Both names keep the download arrow before them.
    const auto picture = [](const QModelIndex &cell) { return cell.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(); };
    EXPECT_FALSE(picture(goneName).isNull());
    EXPECT_EQ(picture(goneName), picture(keptName));
    // The missing one's warning is drawn after its whole name, inside the cell; the other has none.
    const auto missing = trailingmark::shown(*table, goneName);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, QStringLiteral("gone.bin"));
    ASSERT_FALSE(missing->mark.isEmpty());
    EXPECT_GE(missing->mark.left(), missing->textLeft + table->fontMetrics().horizontalAdvance(missing->text));
    EXPECT_TRUE(missing->cell.contains(missing->mark));
    EXPECT_TRUE(missing->markDrawn);
    EXPECT_EQ(goneName.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Файл не найден"));
    const auto present = trailingmark::shown(*table, keptName);
    ASSERT_TRUE(present);
    EXPECT_TRUE(present->mark.isEmpty());
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        QTest::qWait(30);
        const QString tag = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        EXPECT_TRUE(v->grab().save(shotPath(QStringLiteral("finished-missing-file-") + tag)));
    }
}

// A folder the desktop cannot open is reported in the section's message line with the reason;
// one that opens changes nothing.
TEST_F(FinishedView, AFolderThatCannotBeOpenedSaysWhy)
{
    QFile f(dir.filePath(QStringLiteral("kept.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    history.recordDownload(QStringLiteral("kept.bin"), f.fileName(), 4, {anna}, 1, tth, 1000);
    const QUuid kept = history.entries().front().id;
    auto v = view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.fileStates().contains(kept); }, 5000));
    const struct {
        std::optional<QString> failure;
        std::optional<QString> message;
    } cases[] = {{std::nullopt, std::nullopt},
                 {QStringLiteral("Нет доступа."), QStringLiteral("Не удалось открыть папку: Нет доступа.")}};
    for (const auto &c : cases) {
        history.setMessage(std::nullopt);
        QStringList asked;
        v->openFolderWith = [&](const QString &folder) {
            asked << folder;
            return c.failure;
        };
        v->setSelection({kept});
        ASSERT_TRUE(v->openFolderAction()->isEnabled());
        v->openFolderAction()->trigger();
        EXPECT_EQ(asked.size(), 1);
        EXPECT_EQ(history.message(), c.message);
    }
    // The desktop is not asked about a folder that is gone; the reason says so.
    EXPECT_EQ(TransferMenus::openFolder(dir.filePath(QStringLiteral("no-such-folder"))), QStringLiteral("Папки больше нет."));
}

TEST_F(FinishedView, ClearingDownloadsAsksAndLeavesUploads)
{
    fill(250, 4);
    auto v = view();
    v->setDirection(Direction::download);
    v->setFilter(QStringLiteral("file-1"));
    settle(*v);
    QMessageBox *box = v->confirmClear();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Очистить историю загрузок?"));
    auto *clear = box->findChild<QPushButton *>(QStringLiteral("finished.clear.confirm"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    settle(*v);
    ASSERT_EQ(history.entries().size(), 4u);
    for (const auto &e : history.entries())
        EXPECT_EQ(e.direction, Direction::upload);
    EXPECT_FALSE(v->clearAction()->isEnabled());
    v->setDirection(std::nullopt);
    EXPECT_TRUE(v->clearAction()->isEnabled());

    // Cancelling leaves everything.
    QMessageBox *again = v->confirmClear();
    again->findChild<QPushButton *>(QStringLiteral("finished.clear.cancel"))->click();
    EXPECT_EQ(history.entries().size(), 4u);
}

TEST_F(FinishedView, AnEmptyHistory)
{
    auto v = view();
    EXPECT_EQ(v->countLabel()->text(), QStringLiteral("Показано: 0 из 0"));
    EXPECT_EQ(v->pageLabel()->text(), QStringLiteral("Страница 1 из 1"));
    EXPECT_FALSE(v->previousButton()->isEnabled());
    EXPECT_FALSE(v->nextButton()->isEnabled());
    EXPECT_FALSE(v->clearAction()->isEnabled());
    EXPECT_EQ(v->placeholder()->title(), QStringLiteral("Завершённых передач нет"));
    EXPECT_TRUE(v->placeholder()->isVisible());
}

TEST_F(FinishedView, TheWidestSpeedsFitTheSpeedColumnAsItFirstOpens)
{
    // Transfers of one second each: the widest speed text of every unit a transfer reaches.
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const qint64 sizes[] = {999, 999'000, 236'000'000, 999'900'000, 99'990'000'000};
    for (qint64 size : sizes)
        history.recordDownload(QStringLiteral("fast-%1.bin").arg(size), QStringLiteral("/srv/dl/fast-%1.bin").arg(size), size, {anna},
                               1, tth, now - double(size % 97));
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        // A profile of its own: the width the other language opened with would be restored.
        const QString tag = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings-") + tag));
        auto v = view();
        auto *table = v->findChild<QTreeView *>(QStringLiteral("finished.table"));
        ASSERT_TRUE(table);
        const int speed = int(FinishedTableModel::columnIDs().indexOf(QStringLiteral("speed")));
        const int width = table->header()->sectionSize(speed);
        EXPECT_GE(width, 70); // the ideal width, or wider where the font needs it
        QStringList shown;
        for (int g = 0; g < v->model()->rowCount(); ++g) {
            const QModelIndex group = v->model()->index(g, 0);
            for (int r = 0; r < v->model()->rowCount(group); ++r) {
                const QModelIndex cell = v->model()->index(r, speed, group);
                shown << cell.data().toString();
                EXPECT_LE(table->sizeHintForIndex(cell).width(), width) << cell.data().toString().toStdString();
            }
        }
        EXPECT_EQ(shown.size(), int(std::size(sizes)));
        EXPECT_TRUE(v->grab().save(shotPath(QStringLiteral("finished-speeds-") + tag)));
    }
}

TEST_F(FinishedView, TheFinishedDateFollowsTheInterfaceLanguage)
{
    // The user's locale is US English: the Russian interface still writes a Russian date.
    const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
    history.recordDownload(QStringLiteral("a.bin"), QStringLiteral("/srv/dl/a.bin"), 10, {anna}, 1, tth, double(at.toSecsSinceEpoch()));
    auto v = view();
    const int finished = int(FinishedTableModel::columnIDs().indexOf(QStringLiteral("finished")));
    const struct {
        AppLanguage language;
        QLocale locale;
    } cases[] = {{AppLanguage::russian, QLocale(QLocale::Russian, QLocale::Russia)},
                 {AppLanguage::english, QLocale(QLocale::English, QLocale::UnitedStates)}};
    for (const auto &c : cases) {
        use(c.language);
        settle(*v);
        const QModelIndex cell = v->model()->index(0, finished, v->model()->index(0, 0));
        EXPECT_EQ(cell.data().toString(), c.locale.toString(at, QLocale::ShortFormat));
    }
}

TEST_F(FinishedView, Pictures)
{
    fill(230, 6);
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        auto v = view();
        const QString tag = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        EXPECT_TRUE(v->grab().save(shotPath(QStringLiteral("finished-section-") + tag)));
        QMessageBox *box = v->confirmClear();
        QTest::qWait(30);
        EXPECT_TRUE(box->grab().save(shotPath(QStringLiteral("finished-clear-") + tag)));
        box->reject();
    }
}

} // namespace
