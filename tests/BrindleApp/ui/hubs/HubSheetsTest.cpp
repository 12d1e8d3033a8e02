// The hub sheets and tables offscreen: what each case of the certificate sheet shows, failing
// and succeeding actions, the password sheet's switch and button, the favourite editor's checks,
// the hubs table's placeholder and menu; and a screenshot of each in both languages.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubs/FavoriteHubEditor.h"
#include "BrindleApp/ui/hubs/HubCertificateSheet.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubs/HubListView.h"
#include "BrindleApp/ui/hubs/HubPasswordSheet.h"
#include "BrindleApp/ui/hubs/HubProtocolWindow.h"
#include "HubViewsTestSupport.h"
#include "support/InterfaceLanguageTest.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds sheets and windows offscreen, finds their widgets by object name, drives them with clicks
// and keys, then reads back texts, visibility, dialog results and what reached the callbacks. The
// callbacks are lambdas returning Result<Unit, QString>, so a case decides whether the action
// fails, and the failure's string is what the sheet must show in its "error" label. question()
// builds the certificate question for the sheets that need one. The window and table cases work on
// a HubBrowserStore over defaults in a temporary directory, with a session factory that returns an
// empty pointer. Cases that compare fixed wording first select the language with use().
HubCertificateQuestion question(bool replacing, bool wrongName, QString subject = QStringLiteral("hub.example.net"),
                                bool bothDates = true)
{
    // The byte only has to differ from the one behind the old keyprint below, so that a replacing
    // question carries two different keyprints.
    const HubKeyprint keyprint = HubKeyprint::fromCertificate(QByteArray(1, '\x5a'));
    // Noon UTC falls on the same calendar day in local time for offsets from -12:00 up to just
    // under +12:00, so a date shown in local time rarely depends on the machine.
    const QDateTime from = QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC);
    const QDateTime until = QDateTime(QDate(2027, 3, 4), QTime(12, 0), Qt::UTC);
    // Without bothDates only the end is dropped; the start stays, so the certificate then has
    // exactly one date.
    HubCertificate certificate(keyprint, std::move(subject), from, bothDates ? std::optional<QDateTime>(until) : std::nullopt);
    // Left empty for a hub met for the first time; a value here is what makes the sheet show its
    // "changed" case.
    std::optional<HubKeyprint> old;
    if (replacing)
        old = HubKeyprint::fromCertificate(QByteArray(1, '\x11'));
    // value() needs a valid address, which this constant is. Each question gets an id of its own.
    return {QUuid::createUuid(), HubAddress::validating(QStringLiteral("adcs://hub.example.net:1511")).value(), certificate, old,
            wrongName};
}

// Adds nothing of its own: use(), which selects the interface language, is inherited.
class HubSheets : public kxtest::InterfaceLanguageTest {};

}

// Each row of the table builds a fresh sheet and checks it unshown, so presence is tested by
// whether a child widget exists, not by whether it is visible. The trust action is never run here.
TEST_F(HubSheets, TheCertificateSheetShowsEachCase)
{
    use(AppLanguage::russian);
    struct Case {
        bool replacing, wrongName;
        QString subject;
        bool bothDates;
        const char *title;
        // Only the opening words are compared, so the rest of the explanation can be reworded
        // without touching the table.
        const char *explanationStart;
        // Object name of a widget that must exist in this case.
        const char *shown;
        // Object name of a widget that must not have been created at all; an empty string means
        // there is nothing to check.
        const char *hidden;
    } cases[] = {
        {false, false, QStringLiteral("hub.example.net"), true, "Неизвестный сертификат хаба", "Проверить сертификат",
         "hub.certificate.validity", "hub.certificate.replacing"},
        {false, true, QStringLiteral("hub.example.net"), true, "Неизвестный сертификат хаба", "Сертификат выдан для другого",
         "hub.certificate.validity", "hub.certificate.replacing"},
        // The changed case ignores the wrong name.
        {true, true, QStringLiteral("hub.example.net"), true, "Сертификат хаба изменился", "Сертификат этого хаба уже",
         "hub.certificate.replacing", ""},
        // One date only: no validity row.
        {false, false, QString(), false, "Неизвестный сертификат хаба", "Проверить сертификат", "hub.certificate.subject",
         "hub.certificate.validity"},
    };
    for (const Case &c : cases) {
        HubCertificateSheet sheet(QStringLiteral("Example hub"), question(c.replacing, c.wrongName, c.subject, c.bothDates),
                                  [] { return Result<Unit, QString>(Unit{}); });
        EXPECT_EQ(sheet.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_TRUE(sheet.findChild<QLabel *>(QStringLiteral("hub.certificate.explanation"))->text().startsWith(QString::fromUtf8(c.explanationStart)));
        EXPECT_NE(sheet.findChild<QWidget *>(QLatin1String(c.shown)), nullptr) << c.shown;
        // Looks at the first character: the changed case passes "", and searching for that name
        // would not test a row's absence.
        if (*c.hidden) {
            EXPECT_EQ(sheet.findChild<QWidget *>(QLatin1String(c.hidden)), nullptr) << c.hidden;
        }
        // Only the last case has an empty subject. Its row is still there and shows a dash instead
        // of an empty label.
        if (c.subject.isEmpty()) {
            EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("hub.certificate.subject"))->text(), QStringLiteral("—"));
        }
        // The former keyprint exists only in the changed case, hence the null test; there both
        // fields are checked, in the others only the current one.
        for (const char *id : {"hub.certificate.keyprint", "hub.certificate.replacing"}) {
            if (auto *text = sheet.findChild<QPlainTextEdit *>(QLatin1String(id))) {
                // Seven characters of "SHA256/" and 52 after them, as many as 256 bits take at
                // five bits a character (51.2, rounded up). A shortened or wrapped keyprint would
                // change the count.
                EXPECT_EQ(text->toPlainText().size(), 59);
                EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("SHA256/")));
            }
        }
    }
}

// The probe's hub named itself, and signed its certificate, in HTML that drew a green
// "Verified, safe to trust" inside the trust question. Every label showing the hub's or the
// certificate's words shows them as written.
TEST_F(HubSheets, HubAndCertificateTextsAreNeverMarkup)
{
    use(AppLanguage::russian);
    const QString fake = QStringLiteral("<b style=\"color:green\">✔ Verified</b><br>safe to trust");
    // The same string is both the hub's name and the certificate's subject, so it must turn up in
    // two labels.
    HubCertificateSheet sheet(fake, question(false, false, fake), [] { return Result<Unit, QString>(Unit{}); });
    // Counts labels whose whole text is the string. Without it the loop would also pass if the
    // sheet left the words out or altered them.
    int shown = 0;
    // Every label that shows words (an icon's label shows none).
    for (QLabel *label : sheet.findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        // QLabel starts with Qt::AutoText, which renders text that looks like HTML as rich text.
        // Each label therefore needs its format set explicitly, and a new label added without that
        // fails here.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": " << label->text().toStdString();
        if (label->text() == fake)
            ++shown;
    }
    EXPECT_EQ(shown, 2); // the hub's name and the subject, word for word
    // The password sheet shows the hub's name too, so the same format rule is checked on it.
    HubPasswordSheet password(fake, HubScheme::nmdcs, true, true, [](const QString &, bool) { return Result<Unit, QString>(Unit{}); });
    for (QLabel *label : password.findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

// One sheet is clicked three times, so it also shows that a failure leaves the button usable and
// that a later failure replaces the earlier text.
TEST_F(HubSheets, AFailingTrustKeepsTheSheetOpenAndASuccessClosesIt)
{
    int calls = 0;
    HubCertificateSheet sheet(QStringLiteral("Example hub"), question(false, false), [&calls] {
        ++calls;
        // The count goes up before the comparison: clicks 1 and 2 give "failure 1" and "failure
        // 2", click 3 succeeds.
        return calls < 3 ? Result<Unit, QString>::failure(QStringLiteral("failure %1").arg(calls)) : Result<Unit, QString>(Unit{});
    });
    sheet.show();
    auto *trust = sheet.findChild<QPushButton *>(QStringLiteral("confirm"));
    auto *error = sheet.findChild<QLabel *>(QStringLiteral("error"));
    trust->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("failure 1"));
    trust->click();
    // The exact comparison means the second message stands alone and is not appended to the first.
    EXPECT_EQ(error->text(), QStringLiteral("failure 2"));
    trust->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    // The first sheet is already accepted, so Escape is tried on a new one.
    HubCertificateSheet other(QStringLiteral("Example hub"), question(false, false), [] { return Result<Unit, QString>(Unit{}); });
    other.show();
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

// The note under the field names the hub's own protocol and says whether the connection is
// encrypted; an ADC hub is never said to speak NMDC.
TEST_F(HubSheets, ThePasswordNoteNamesTheHubsProtocol)
{
    // The expected beginnings are English text, so the language has to be fixed before the note is
    // made.
    use(AppLanguage::english);
    const struct {
        HubScheme scheme;
        bool secure;
        // The note has to begin with these words.
        const char *named;
        // The other protocol's name, which may not occur anywhere in the note. A plain substring
        // search is enough, as "NMDC" does not contain "ADC".
        const char *never;
    } cases[] = {
        {HubScheme::nmdc, false, "NMDC without TLS", "ADC"},
        {HubScheme::nmdcs, true, "NMDC over TLS", "ADC"},
        {HubScheme::adc, false, "ADC without TLS", "NMDC"},
        {HubScheme::adcs, true, "ADC over TLS", "NMDC"},
    };
    for (const auto &c : cases) {
        // transportNote() is static, so the wording is tested without building a sheet; the next
        // test checks that the sheet's label shows the same text.
        const QString note = HubPasswordSheet::transportNote(c.scheme, c.secure);
        EXPECT_TRUE(note.startsWith(QLatin1String(c.named))) << note.toStdString();
        EXPECT_FALSE(note.contains(QLatin1String(c.never))) << note.toStdString();
    }
}

// Runs once with a password that can't be remembered and once with one that can. Each round goes
// through an empty field, a refused password and an accepted one on the same sheet.
TEST_F(HubSheets, ThePasswordSheetsSwitchButtonAndFailures)
{
    // What the callback was given, one entry for each submission.
    struct Submitted {
        QString password;
        bool remember;
    };
    for (bool canRemember : {false, true}) {
        std::vector<Submitted> seen;
        // Captured by reference, so the test changes the callback's answer between two clicks
        // without a new sheet.
        bool fail = true;
        const HubScheme scheme = canRemember ? HubScheme::adcs : HubScheme::nmdc;
        HubPasswordSheet sheet(QStringLiteral("Example hub"), scheme, canRemember, canRemember, [&](const QString &p, bool r) {
            // Recorded before the answer is chosen, so refused attempts are counted as well.
            seen.push_back({p, r});
            return fail ? Result<Unit, QString>::failure(QStringLiteral("refused")) : Result<Unit, QString>(Unit{});
        });
        sheet.show();
        // When remembering is not possible the box is missing altogether, not merely disabled.
        EXPECT_EQ(sheet.findChild<QCheckBox *>(QStringLiteral("hub.password.remember")) != nullptr, canRemember);
        EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("hub.password.note"))->text(),
                  HubPasswordSheet::transportNote(scheme, canRemember));
        auto *field = sheet.findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
        auto *go = sheet.findChild<QPushButton *>(QStringLiteral("confirm"));
        // With nothing typed neither way of submitting works: the button is disabled, and Return
        // in the field must not reach the callback.
        EXPECT_FALSE(go->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(seen.empty());
        // Blanks are a password: no trimming.
        QTest::keyClicks(field, QStringLiteral("  "));
        EXPECT_TRUE(go->isEnabled());
        go->click();
        // An ASSERT, because seen[0] is read next and would be out of range if the click had not
        // submitted.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].password, QStringLiteral("  "));
        // Nobody touches the checkbox, so in the second round this shows that it starts ticked. In
        // the first round, without a box, false is passed.
        EXPECT_EQ(seen[0].remember, canRemember);
        EXPECT_TRUE(sheet.isVisible());
        // A refused password stays in the field, so it can be corrected or sent again; the second
        // click below relies on that.
        EXPECT_EQ(field->text(), QStringLiteral("  "));
        EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("error"))->text(), QStringLiteral("refused"));
        fail = false;
        go->click();
        EXPECT_FALSE(sheet.isVisible());
        // Success empties the field. The pointer is still good, since closing hides the sheet and
        // the object lives to the end of the round.
        EXPECT_TRUE(field->text().isEmpty());
    }
    // Cancelling leaves no password behind.
    HubPasswordSheet sheet(QStringLiteral("Example hub"), HubScheme::nmdc, false, true, [](const QString &, bool) { return Result<Unit, QString>(Unit{}); });
    sheet.show();
    auto *field = sheet.findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
    QTest::keyClicks(field, QStringLiteral("secret"));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(field->text().isEmpty());
}

// First come the editor's own checks, which must stop a bad nickname before the callback runs;
// then a favourite that passes them but is refused by the callback.
TEST_F(HubSheets, TheFavouriteEditorChecksLikeAConnection)
{
    use(AppLanguage::russian);
    // The encoding text, the hidden share and the interval of 120 are never edited below, so they
    // show whether a save carries untouched values through.
    HubFavorite favorite{QStringLiteral("adcs://hub.example.net:1511/"), QStringLiteral("alice"), QStringLiteral("koi8"),
                         QStringLiteral("Example"), QStringLiteral("note"), QString(), false, true, 120};
    struct Case {
        QString name;
        QString nickname;
        bool saves;
        // Compared only when the case saves.
        QString storedName;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("alice"), true, QString()},
        {QStringLiteral(" Hub\t"), QStringLiteral("Алиса"), true, QStringLiteral("Hub")}, // ADC: UTF-8 whatever the picker says
        {QStringLiteral("Hub"), QStringLiteral("al ice"), false, QString()},
        {QStringLiteral("Hub"), QStringLiteral("a|b"), false, QString()},
        {QStringLiteral("Hub"), QString(), false, QString()},
    };
    for (const Case &c : cases) {
        // Stays empty until the callback runs, which tells "never called" from "called with empty
        // values".
        std::optional<HubFavorite> saved;
        FavoriteHubEditor editor(favorite, {QStringLiteral("Work")}, [&saved](const HubFavorite &f) {
            saved = f;
            return Result<Unit, QString>(Unit{});
        });
        editor.show();
        auto *name = editor.findChild<QLineEdit *>(QStringLiteral("hub.favorite.name"));
        name->setText(c.name);
        editor.findChild<QLineEdit *>(QStringLiteral("hub.favorite.nickname"))->setText(c.nickname);
        editor.findChild<QPushButton *>(QStringLiteral("confirm"))->click();
        // For "al ice", "a|b" and the empty nickname the callback is not reached: saved stays
        // empty, the editor stays open and the error label is filled.
        EXPECT_EQ(saved.has_value(), c.saves) << c.nickname.toStdString();
        EXPECT_EQ(editor.isVisible(), !c.saves);
        if (saved) {
            // The name is trimmed: " Hub\t" is stored as "Hub", and three blanks become an empty
            // name, which is allowed.
            EXPECT_EQ(saved->name, c.storedName);
            // Untouched values go through as they were, the unknown encoding text too.
            EXPECT_EQ(saved->encoding, QStringLiteral("koi8"));
            EXPECT_TRUE(saved->hidesShare);
            EXPECT_EQ(saved->searchInterval, std::optional<qint64>(120));
        } else {
            EXPECT_FALSE(editor.findChild<QLabel *>(QStringLiteral("error"))->text().isEmpty());
        }
    }
    // Here the unedited favourite passes the checks and the callback itself fails. Its message
    // must appear word for word and the editor must stay open.
    FavoriteHubEditor editor(favorite, {QStringLiteral("Work")}, [](const HubFavorite &) {
        return Result<Unit, QString>::failure(QStringLiteral("Этого хаба уже нет в избранном."));
    });
    editor.show();
    editor.findChild<QPushButton *>(QStringLiteral("confirm"))->click();
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("error"))->text(), QStringLiteral("Этого хаба уже нет в избранном."));
}

TEST_F(HubSheets, ScreenshotsOfEverySheetAndWindow)
{
    // Declared before the defaults and the store, so it is destroyed after them and the directory
    // outlasts everything that uses it.
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    HubBrowserStore store(defaults, nullptr, nullptr, [] { return std::shared_ptr<HubSessionPort>(); });
    // One favourite has a name and a group, the other neither, so the pictures show both kinds of
    // row.
    ASSERT_TRUE(store.favoriteHubs().add({HubFavorite{QStringLiteral("dchub://hub.example.net:411/"), QStringLiteral("alice"),
                                                      QStringLiteral("windows1251"), QStringLiteral("Example hub"), {},
                                                      QStringLiteral("Work"), false, false, std::nullopt},
                                          HubFavorite{QStringLiteral("adcs://secure.example.org:1511/"), QStringLiteral("alice"),
                                                      QStringLiteral("utf8"), QString(), {}, {}, false, false, std::nullopt}})
                    .ok());
    for (bool replacing : {false, true}) {
        const QString name = replacing ? QStringLiteral("certificate-changed") : QStringLiteral("certificate-unknown");
        for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
            use(language);
            HubCertificateSheet sheet(QStringLiteral("Example hub"), question(replacing, false),
                                      [] { return Result<Unit, QString>::failure(QStringLiteral("—")); });
            sheet.show();
            // Lets the shown sheet handle its pending layout and paint events before it is
            // grabbed.
            QApplication::processEvents();
            // KX_BINARY_DIR is joined to the path as a string literal. For the changed certificate
            // in Russian the file is certificate-changed-ru.png.
            const QString path = QStringLiteral(KX_BINARY_DIR "/screenshots/") + name + QLatin1Char('-') +
                                 (language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en")) +
                                 QStringLiteral(".png");
            // Saving a picture does not create missing directories; mkpath() succeeds if the
            // directory is already there.
            QDir().mkpath(QFileInfo(path).absolutePath());
            EXPECT_TRUE(sheet.grab().save(path));
        }
    }
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        use(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        HubPasswordSheet password(QStringLiteral("Example hub"), HubScheme::nmdc, false, true, [](const QString &, bool) { return Result<Unit, QString>(Unit{}); });
        password.show();
        FavoriteHubEditor editor(store.favoriteHubs().hubs().front(), {QStringLiteral("Work")},
                                 [](const HubFavorite &) { return Result<Unit, QString>(Unit{}); });
        editor.show();
        QApplication::processEvents();
        // Relies on the screenshots directory made in the certificate loop above, so that loop has
        // to run first.
        EXPECT_TRUE(password.grab().save(QStringLiteral(KX_BINARY_DIR "/screenshots/password-sheet") + suffix));
        EXPECT_TRUE(editor.grab().save(QStringLiteral(KX_BINARY_DIR "/screenshots/favorite-editor") + suffix));
    }

    // Declared before the window that works on it, so the draft is destroyed after the window.
    HubConnectionDraft draft;
    HubConnectionWindow connectWindow(store, draft, defaults);
    connectWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&connectWindow));
    connectWindow.findChild<QLineEdit *>(QStringLiteral("hub.connection.search"))->setText(QStringLiteral("example"));
    hubviewstest::shootBoth(connectWindow, QStringLiteral("connect-window-favorites"));
    // Both addresses contain "example", so the filter keeps the two favourites, including the one
    // without a name.
    EXPECT_EQ(connectWindow.shownFavorites().size(), 2u);
    connectWindow.findChild<QLineEdit *>(QStringLiteral("hub.connection.search"))->setText(QStringLiteral("nothing"));
    QApplication::processEvents();
    // isVisible() is true only if the parents are shown as well, so the window has to be open at
    // this point.
    EXPECT_TRUE(connectWindow.findChild<QLabel *>(QStringLiteral("hub.connection.noResults"))->isVisible());
    connectWindow.close();

    HubListView list(store, defaults, {});
    list.resize(800, 360);
    list.show();
    hubviewstest::shootBoth(list, QStringLiteral("hubs-table"));
    EXPECT_EQ(list.rows().size(), 2u);
    // A second store over the same defaults; with both favourites removed by address, its table
    // has only the placeholder to show.
    HubBrowserStore empty(defaults, nullptr, nullptr, [] { return std::shared_ptr<HubSessionPort>(); });
    ASSERT_TRUE(empty.favoriteHubs().remove({QStringLiteral("dchub://hub.example.net:411/"), QStringLiteral("adcs://secure.example.org:1511/")}).ok());
    HubListView emptyList(empty, defaults, {});
    emptyList.resize(800, 360);
    emptyList.show();
    QApplication::processEvents();
    EXPECT_TRUE(emptyList.findChild<QLabel *>(QStringLiteral("hub.list.placeholder"))->isVisible());
    hubviewstest::shootBoth(emptyList, QStringLiteral("hubs-table-empty"));

    HubProtocolWindow trace(store);
    trace.show();
    // The expected text goes through L10n::tr(), so it matches in whichever language is selected
    // at this moment.
    EXPECT_EQ(HubProtocolWindow::status(store), L10n::tr(ru("Хаб не подключён.")));
    hubviewstest::shootBoth(trace, QStringLiteral("protocol-window-idle"));
}

// Follows one draft through choosing a favourite, editing the nickname and closing the window,
// checking at each step that window and draft agree.
TEST_F(HubSheets, TheConnectWindowsFavouritesFollowTheDraftAndKeepLaterEdits)
{
    use(AppLanguage::russian);
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    HubBrowserStore store(defaults, nullptr, nullptr, [] { return std::shared_ptr<HubSessionPort>(); });
    ASSERT_TRUE(store.favoriteHubs().add({HubFavorite{QStringLiteral("dchub://hub.example.net:411/"), QStringLiteral("alice"),
                                                      QStringLiteral("windows1251"), QStringLiteral("Example hub"), {},
                                                      QStringLiteral("Work"), false, false, std::nullopt}})
                    .ok());
    HubConnectionDraft draft;
    HubConnectionWindow window(store, draft, defaults);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *password = window.findChild<QLineEdit *>(QStringLiteral("hub.password"));
    // Typed while no favourite is chosen, so the selection below has a password to clear.
    QTest::keyClicks(password, QStringLiteral("secret"));

    // Selecting the row is enough to copy the favourite into the draft; no button is pressed.
    window.findChild<QTableView *>(QStringLiteral("hub.connection.favorites"))->selectRow(0);
    EXPECT_EQ(draft.selectedFavorite(), std::optional<QString>(QStringLiteral("dchub://hub.example.net:411/")));
    EXPECT_EQ(draft.address(), QStringLiteral("dchub://hub.example.net:411/"));
    EXPECT_EQ(draft.nickname(), QStringLiteral("alice"));
    // The stored text "windows1251" becomes the enum value in the draft, and the picker shows it
    // as "Windows-1251".
    EXPECT_EQ(draft.encoding(), HubTextEncoding::windows1251);
    EXPECT_EQ(window.findChild<QComboBox *>(QStringLiteral("hub.encoding"))->currentText(), QStringLiteral("Windows-1251"));
    // The address changed: the password typed for the former one is gone.
    EXPECT_TRUE(password->text().isEmpty());
    // Same address, nickname and encoding as the favourite: nothing to add.
    EXPECT_FALSE(window.canSaveFavorite());

    auto *nickname = window.findChild<QLineEdit *>(QStringLiteral("hub.nickname"));
    // Without this the keys would be added to "alice" instead of replacing it.
    nickname->selectAll();
    QTest::keyClicks(nickname, QStringLiteral("bob"));
    // The edit reaches the draft, and the favourite chosen before does not write "alice" back into
    // the field.
    EXPECT_EQ(draft.nickname(), QStringLiteral("bob"));
    EXPECT_EQ(nickname->text(), QStringLiteral("bob"));
    // "bob" no longer equals the stored nickname, so there is something to save again.
    EXPECT_TRUE(window.canSaveFavorite());

    // Closing forgets a typed password; the draft outlives the window.
    QTest::keyClicks(password, QStringLiteral("secret"));
    window.close();
    EXPECT_TRUE(password->text().isEmpty());
    // Closing the window also clears the flag in the draft, which is how the draft's owner can
    // tell that no window is up.
    EXPECT_FALSE(draft.isPresented);
}

TEST_F(HubSheets, TheHubsTableConnectsOneRowAndRemovesFavourites)
{
    use(AppLanguage::russian);
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    HubBrowserStore store(defaults, nullptr, nullptr, [] { return std::shared_ptr<HubSessionPort>(); });
    // Stored first although its address sorts after the other one, so ordering rows of equal title
    // by address would swap them and fail below.
    const QString first = QStringLiteral("dchub://b.example.net:411/");
    const QString second = QStringLiteral("dchub://a.example.net:411/");
    ASSERT_TRUE(store.favoriteHubs().add({HubFavorite{first, QStringLiteral("alice"), QStringLiteral("utf8"), QStringLiteral("Same"),
                                                      {}, {}, false, false, std::nullopt},
                                          HubFavorite{second, QStringLiteral("alice"), QStringLiteral("utf8"), QStringLiteral("Same"),
                                                      {}, {}, false, false, std::nullopt}})
                    .ok());
    // Collects the table's requests to connect, so an empty vector means that none was made.
    std::vector<std::optional<HubFavorite>> asked;
    HubListView list(store, defaults, [&asked](const std::optional<HubFavorite> &f) { asked.push_back(f); });
    // Equal titles keep the stored order.
    ASSERT_EQ(list.rows().size(), 2u);
    EXPECT_EQ(list.rows()[0].address, first);
    // Neither an empty choice nor two addresses may lead to a request; only exactly one does.
    list.connectTo({});
    list.connectTo({first, second});
    EXPECT_TRUE(asked.empty());
    list.connectTo({second});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front()->address, second);
    list.remove({first});
    // Gives the table a turn of the event loop to take in the removal before its rows are read.
    QApplication::processEvents();
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.rows()[0].address, second);
    list.setFilter(QStringLiteral(" "));
    // A filter is used as typed: no title or address holds a blank.
    EXPECT_TRUE(list.rows().empty());
    // The placeholder quotes the filter as typed, so the single blank stands between the quotation
    // marks.
    EXPECT_TRUE(list.findChild<QLabel *>(QStringLiteral("hub.list.placeholder"))->text().contains(QStringLiteral("« »")));
}
