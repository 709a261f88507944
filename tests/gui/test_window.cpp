// The main window: pages and their order, the start-up page switch, the controls with their names,
// captions, ranges and states, check boxes set from code and clicked, the memo's popup item, the
// interpreter page, error boxes, the tray menu, and the work shown while a job runs.
#include "guifixture.h"

#include "../app/sqlitefile.h"

#include "app/service/modempage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

using namespace qp;
using namespace qptest;

namespace {

// The fixture has no set-up of its own. Each test writes its settings file, or none, and starts
// the window itself, because some tests need a missing settings file or the start-up sequence held
// back.
class WindowTest : public GuiTest {
protected:
    // Presses "Сохранить ВСЕ настройки" (no error box) and reads back the file it wrote.
    void SaveAndRead(TIniFile& aIni)
    {
        Click(QStringLiteral("cxButton_SaveINI"));
        // errors holds every errorBox text since StartWindow, so an error raised earlier in the
        // test also stops the helper here. An ASSERT in a helper only returns from the helper,
        // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        // utils.ini is read from the fixture's folder, where the save button writes it.
        ASSERT_TRUE(aIni.Load(Path(QStringLiteral("utils.ini"))));
    }
};

// Each page becomes "objectName=tab caption", for example "cxTabSheet1=Проверка коннекта DB", so a
// single comparison checks names, captions and order together.
QStringList TabTexts(QTabWidget* aTabs)
{
    QStringList out;
    for (int i = 0; i < aTabs->count(); ++i) out << aTabs->widget(i)->objectName() + u'=' + aTabs->tabText(i);
    return out;
}

// StartWindow(false) shows the window without FormShow, so the current pages are the ones the
// window is built with before the start-up sequence switches them.
TEST_F(WindowTest, PagesInOrderAndTheStartUpSwitch)
{
    WriteIni(QuietIni());
    StartWindow(false);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quellpost! v. 2.27"));
    EXPECT_EQ(window->size(), QSize(784, 517));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed border";
    EXPECT_EQ(TabTexts(window->Pages()),
              (QStringList{QStringLiteral("cxTabSheet1=Проверка коннекта DB"),
                           QStringLiteral("cxTabSheet2=Рассылка SMS"), QStringLiteral("cxTabSheet3=Общий лог"),
                           QStringLiteral("cxTabSheet4=Настройки"), QStringLiteral("cxTabSheet8=Планировщик"),
                           QStringLiteral("qpChecksPage=Проверки SQL"), QStringLiteral("cxTabSheet5=О программе")}));
    EXPECT_EQ(TabTexts(window->SettingsPages()), (QStringList{QStringLiteral("cxTabSheet6=Общие настройки"),
                                                              QStringLiteral("cxTabSheet7=Настройка GSM модема"),
                                                              QStringLiteral("cxTabSheet9=Дополнительно")}));
    // Before the start-up sequence: "Настройки" with "Дополнительно" in front.
    EXPECT_EQ(window->Pages()->currentWidget()->objectName(), QStringLiteral("cxTabSheet4"));
    EXPECT_EQ(window->SettingsPages()->currentWidget()->objectName(), QStringLiteral("cxTabSheet9"));

    // FormShow runs through RunHandler as the entry runs it. With the quiet settings it must raise
    // no box and switch to "Рассылка SMS" and "Общие настройки".
    app->RunHandler([&] { app->FormShow(); });
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(window->Pages()->currentWidget()->objectName(), QStringLiteral("cxTabSheet2"));
    EXPECT_EQ(window->SettingsPages()->currentWidget()->objectName(), QStringLiteral("cxTabSheet6"));

    // The status bar: "Status" in a panel 200 wide, an empty one after it.
    EXPECT_EQ(Find<QLabel>(QStringLiteral("dxStatusBar1Panel1"))->text(), QStringLiteral("Status"));
    EXPECT_EQ(Find<QLabel>(QStringLiteral("dxStatusBar1Panel1"))->width(), 200);
    EXPECT_EQ(Find<QLabel>(QStringLiteral("dxStatusBar1Panel2"))->text(), QString());
    auto* memo = Find<QPlainTextEdit>(ctl::MemoLog);
    EXPECT_TRUE(memo->isReadOnly());
    // 111 before the third row of the group "Оповещения" (the mail when SMS cannot go out) took 19 of it.
    EXPECT_EQ(memo->height(), 92);
}

// No WriteIni here, so the folder has no settings file. The start-up sequence then raises exactly
// one box, and its text must equal the errorBox signal's text. The pages keep the state the window
// was built with.
TEST_F(WindowTest, WithoutSettingsOneErrorBoxAndNoPageSwitch)
{
    StartWindow();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes, errors) << "the box shows the error's own text";
    // The box text names the step that failed, in the form "[CheckDB] StartAvto".
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("[CheckDB] StartAvto"))) << boxes[0].toStdString();
    EXPECT_EQ(window->Pages()->currentWidget()->objectName(), QStringLiteral("cxTabSheet4"));
    EXPECT_EQ(window->SettingsPages()->currentWidget()->objectName(), QStringLiteral("cxTabSheet9"));
}

TEST_F(WindowTest, TheErrorBoxIsTitledQuellpost)
{
    // The real dialog this time, closed as soon as it shows.
    WriteIni(QuietIni());
    StartWindow();
    // Clearing the box hook lets the real QMessageBox open. The box is modal, so the Click below
    // returns only after the 10 ms timer finds it as the active modal widget, records its title
    // and text, and accepts it.
    qp::gui::TDialogs::SetBoxHook({});
    QString title, text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    poll.start(10);
    // A device path in the test folder that does not exist, so opening the port fails. The box
    // text then begins with that path.
    app->ModemPage().SetDevicePath(Path(QStringLiteral("no-such-port")));
    Click(ctl::AutoOpenPortGSM);
    poll.stop();
    EXPECT_EQ(title, QStringLiteral("Quellpost"));
    EXPECT_TRUE(text.startsWith(Path(QStringLiteral("no-such-port")))) << text.toStdString();
    EXPECT_FALSE(Find<QCheckBox>(ctl::AutoOpenPortGSM)->isChecked()) << "a port that did not open clears the box";
}

// Every control the logic knows is a widget of that name (the hidden ones too).
// The grid's delete removes the row the user confirmed, even when the grid was read again while the
// dialog waited (a row above it gone). Before, the row that had moved into its place was deleted.
TEST_F(WindowTest, TheGridDeletesTheRowThatWasConfirmed)
{
    WriteIni(QuietIni());
    StartWindow();
    qp::gui::TDbGrid* grid = Grid(QStringLiteral("cxGrid1"));
    // Three rows A, B, C are appended, and the grid is synced and placed on row 1 (B).
    for (const char* d : {"A", "B", "C"}) app->Tables().ConnectDB.Append({QString(), QString(), QString::fromUtf8(d)});
    grid->Model()->Sync();
    grid->View()->setCurrentIndex(grid->Model()->index(1, tables::cfDescription));
    // While the question is open, the hook deletes row A and syncs the grid, so B moves to row 0
    // and C to row 1. A delete by the old row number 1 would take C and leave B.
    qp::gui::TDialogs::SetBoxHook([&](const QString&) {
        // Meanwhile: row A deleted elsewhere and the grid read again.
        app->Tables().ConnectDB.Delete(app->Tables().ConnectDB.Rows().value(0).id);
        grid->Model()->Sync();
        return QMessageBox::Yes;
    });
    // grid->Delete() is called directly, so the delete does not depend on the navigator button.
    grid->Delete();
    QStringList left;
    // Both the table object and the grid's column must be left with C alone.
    for (const TTableRow& r : app->Tables().ConnectDB.Rows()) left << r[tables::cfDescription];
    EXPECT_EQ(left, QStringList{QStringLiteral("C")});
    EXPECT_EQ(Column(grid, tables::cfDescription), QStringList{QStringLiteral("C")});
}

// The page of SQL checks: the built-in checks added for the chosen connection show in the grid, a pass
// fills in value and state, and the window keeps its fixed size with the page's tab.
TEST_F(WindowTest, ChecksPageAddsTheBuiltInChecksAndShowsValueAndState)
{
    WriteIni(QuietIni());
    StartWindow();
    // The SQLite database made here is appended as a connection with the description "billing",
    // which is what the connection chooser lists.
    MakeSqlite(Path(QStringLiteral("ok.sqlite")));
    app->Tables().ConnectDB.Append(
        {QStringLiteral("SQLite"), Path(QStringLiteral("ok.sqlite")), QStringLiteral("billing")});
    window->Pages()->setCurrentWidget(Find(QStringLiteral("qpChecksPage")));
    auto* connection = Find<QComboBox>(QStringLiteral("qpChecksConnection"));
    ASSERT_EQ(connection->count(), 1);
    EXPECT_EQ(connection->currentText(), QStringLiteral("billing"));
    Click(QStringLiteral("qpAddDefaultChecks"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    qp::gui::TDbGrid* grid = Grid(QStringLiteral("qpChecksGrid"));
    // The add button gives nine built-in checks for the chosen connection, the first named
    // "connections".
    EXPECT_EQ(Column(grid, tables::ckName).size(), 9);
    EXPECT_EQ(Column(grid, tables::ckName).value(0), QStringLiteral("connections"));
    EXPECT_EQ(grid->Model()->headerData(tables::ckSmsOnWarning, Qt::Horizontal).toString(),
              QStringLiteral("SMS при предупреждении"));

    // A check of the DBA's own, typed into the table, run by a pass.
    app->Tables().Checks.Append({QStringLiteral("billing"), QStringLiteral("rows"),
                                 QStringLiteral("SELECT count(*) FROM t"), QStringLiteral("5"), QStringLiteral("10")});
    // The results are read right after TruComConnect returns, so the pass has written them to the
    // table by then. Reload reads the table again so the grid shows them.
    app->TruComConnect();
    grid->Model()->Reload();
    // The added check counts the rows of t in the database MakeSqlite made, and 1 with state OK is
    // expected. The first built-in check, whose SQL is PostgreSQL's, fails on SQLite with a query
    // error.
    EXPECT_EQ(Column(grid, tables::ckValue).last(), QStringLiteral("1"));
    EXPECT_EQ(Column(grid, tables::ckState).last(), QStringLiteral("OK"));
    EXPECT_TRUE(Column(grid, tables::ckState).first().startsWith(QStringLiteral("ошибка запроса: ")))
        << "PostgreSQL's SQL on SQLite";
    // The added tab must leave the fixed size unchanged.
    EXPECT_EQ(window->size(), QSize(784, 517));
}

TEST_F(WindowTest, EveryControlHasItsWidget)
{
    WriteIni(QuietIni());
    StartWindow();
    // Names lists every control the logic addresses. Each one needs a widget of that exact name,
    // hidden ones included.
    for (const QString& name : app->Controls().Names())
        EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name.toStdString();
    // isVisibleTo(window) is relative to the window, so these controls count as hidden even when
    // their page is not the current one.
    for (const QString& hidden : {ctl::OnNewSms, ctl::Pin, ctl::Mem, ctl::Confirm, ctl::Alert, ctl::Alerts_Sendmail,
                                  ctl::ClusterName, ctl::ClusterTable})
        EXPECT_FALSE(Find(hidden)->isVisibleTo(window.get())) << hidden.toStdString();
    // OnNewSms holds three entries, with none chosen (-1).
    EXPECT_EQ(Find<QComboBox>(ctl::OnNewSms)->count(), 3);
    EXPECT_EQ(Find<QComboBox>(ctl::OnNewSms)->currentIndex(), -1);
}

TEST_F(WindowTest, CaptionsAsTheUsersKnowThem)
{
    WriteIni(QuietIni());
    StartWindow();
    const QList<std::pair<QString, QString>> captions = {
        {"cxButton1", "Выполнить проверку"},
        {ctl::ComDebug, "Отладочный режим COM"},
        {"cxButton2", "Выполнить проверку"},
        {"cxButton_SpamSMS", "Выполнить проверку"},
        {ctl::CheckDB_StartAvto, "Осуществлять проверку при запуске программы."},
        {ctl::CheckDB_Timer, "Осуществлять проверку каждые (мин.)"},
        {ctl::CheckDB_TrueConnect, "Формировать сообщение в случае успешного коннекта"},
        {ctl::CheckDB_FalseConnect, "Формировать сообщение в случае НЕуспешного коннекта"},
        {ctl::SpamSMS_StartAvto, "Осуществлять проверку при запуске программы."},
        {ctl::SpamSMS_Timer, "Осуществлять проверку каждые (мин.)"},
        {"cxButton_SaveINI", "Сохранить ВСЕ настройки"},
        {ctl::AutoOpenPortGSM, "Открыть порт"},
        {ctl::Autodetect, "Автоопределение GSM драйвера"},
        {ctl::ClearDriver, "Очистить "},
        {ctl::LoadDrivers, "Загрузить"},
        {"cxButton_SendTestSMS", "Отправить"},
        {"cxButton_InterprComand", "-->>"},
        {ctl::Confirm, "Confirm"},
        {ctl::Alert, "Alert"},
    };
    for (const auto& [name, caption] : captions) {
        // A missing button already fails inside Find, and the if keeps the caption check from
        // dereferencing null.
        if (auto* b = Find<QAbstractButton>(name)) {
            EXPECT_EQ(b->text(), caption) << name.toStdString();
        }
    }
    // Captions that are labels of their own, each present exactly as written.
    QStringList labels;
    // Texts of all labels in the window. contains compares whole texts exactly, so each caption
    // must match as written, spaces and spelling included.
    for (QLabel* l : window->findChildren<QLabel*>()) labels << l->text();
    for (const char* text :
         {"Последняя проверка коннекта DB:", "Последняя проверка папки сообщений:",
          "Контроль кол-ва отправленных SMS сообщений:", "Неотправленные SMS сообщения:", "Список адиминистраторов DB:",
          "Папка мониторинга исходящих SMS сообщений:", "Контроль количества исходящих SMS сообщений:",
          "(в рамках одного сеанса)", "Максимальное кол-во символов в SMS сообщениии:", "GSM драйвер:",
          "Тестовая отправка сообщения:", "Кол-во SMS (тест)", "Интерпретатор команд:", "On SMS Receive :", "Memory:"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    QStringList groups;
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) groups << g->title();
    // Group titles are sorted, so the order in which the groups are created does not matter.
    groups.sort();
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Кластер"), QStringLiteral("Настройка драйвера модема"),
                                   QStringLiteral("Общие настройки"), QStringLiteral("Оповещения"),
                                   QStringLiteral("Проверка коннекта к DB"), QStringLiteral("Рассылка SMS")}));
    EXPECT_EQ(Find<QLabel>(ctl::LastCheckConnectDB)->text(), QStringLiteral("---"));
    EXPECT_EQ(Find<QLabel>(ctl::LastCheckPapkaSMS)->text(), QStringLiteral("---"));
    EXPECT_EQ(Find<QPlainTextEdit>(ctl::MessageTestSMS)->toPlainText(), QStringLiteral("Текст SMS сообщения"));
    // RightToLeft layout puts the caption to the left of the check box.
    EXPECT_EQ(Find<QCheckBox>(ctl::Autodetect)->layoutDirection(), Qt::RightToLeft) << "caption left of the box";
    auto* info = Find<QTreeWidget>(ctl::Info);
    EXPECT_EQ(info->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(info->headerItem()->text(1), QStringLiteral("Value"));
    EXPECT_GE(info->columnWidth(0), 100);
    // The information list has its five rows before any modem has answered.
    ASSERT_EQ(info->topLevelItemCount(), 5);
    EXPECT_EQ(info->topLevelItem(0)->text(0), QStringLiteral("Производитель"));
    EXPECT_EQ(info->topLevelItem(4)->text(0), QStringLiteral("Драйвер"));
}

TEST_F(WindowTest, NumberBoxesRangesStepsAndStates)
{
    WriteIni(QuietIni());
    StartWindow();
    // Each case holds one spin box's range, single step, starting value and enabled and read-only
    // states.
    struct Case {
        QString name;
        int min, max, step, value;
        bool enabled, readOnly;
    };
    // INT_MIN and INT_MAX are the full int range, so those two boxes have no limits of their own.
    const QList<Case> cases = {
        {ctl::CheckDB_TimerValue, 1, 10000, 10, 5, true, false},
        {ctl::SpamSMS_TimerValue, 1, 10000, 10, 5, true, false},
        {ctl::MaxKolSimSMS, 1, 200, 1, 50, true, false},
        // [Alerts] HourlyLimit, shown only.
        {ctl::KontrolKolSMS, 1, 1000, 1, 20, false, true},
        {ctl::KontrolKolSMS_Current, INT_MIN, INT_MAX, 1, 0, false, true},
        {ctl::KolTestSMS, INT_MIN, INT_MAX, 1, 1, true, false},
    };
    for (const Case& c : cases) {
        auto* s = Find<QSpinBox>(c.name);
        if (!s) continue;
        EXPECT_EQ(s->minimum(), c.min) << c.name.toStdString();
        EXPECT_EQ(s->maximum(), c.max) << c.name.toStdString();
        EXPECT_EQ(s->singleStep(), c.step) << c.name.toStdString();
        EXPECT_EQ(s->value(), c.value) << c.name.toStdString();
        EXPECT_EQ(s->isEnabled(), c.enabled) << c.name.toStdString();
        EXPECT_EQ(s->isReadOnly(), c.readOnly) << c.name.toStdString();
    }
    // An edit by the user is the setting; the value is kept in range.
    auto* minutes = Find<QSpinBox>(ctl::CheckDB_TimerValue);
    minutes->setFocus();
    // Key_Up adds the step of 10 to the starting 5, and the controls read 15 at once, without a
    // Return.
    QTest::keyClick(minutes, Qt::Key_Up);
    EXPECT_EQ(app->Controls().Number(ctl::CheckDB_TimerValue), 15);
    minutes->selectAll();
    // With a maximum of 10000, "9999" is accepted. The fifth 9 would make 99999, above the
    // maximum, so the box rejects that key and 9999 stays.
    Type(minutes, QStringLiteral("99999"));
    EXPECT_EQ(app->Controls().Number(ctl::CheckDB_TimerValue), 9999) << "the box takes no sixth digit";
}

TEST_F(WindowTest, CheckBoxSetFromCodeRunsItsHandlerAndAClickToo)
{
    WriteIni(QuietIni());
    StartWindow();
    auto* box = Find<QCheckBox>(ctl::CheckDB_Timer);
    // The minutes are set before the box is checked, so the handler that SetChecked runs starts
    // the timer with 7 minutes: 7 × 60000 = 420000 ms.
    app->Controls().SetNumber(ctl::CheckDB_TimerValue, 7);
    app->Controls().SetChecked(ctl::CheckDB_Timer, true);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(Memo().last(), QStringLiteral("Таймер CheckDB инициализирован. "));
    EXPECT_TRUE(app->Timer_CheckDB().isActive());
    EXPECT_EQ(app->Timer_CheckDB().interval(), 7 * 60000);

    // A real click runs the same handler with the box cleared, which stops the timer and writes
    // its own line to the memo.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(app->Controls().Checked(ctl::CheckDB_Timer));
    EXPECT_EQ(Memo().last(), QStringLiteral("Таймер CheckDB выключен. "));
    EXPECT_FALSE(app->Timer_CheckDB().isActive());

    // Autodetection on: the driver list and its two buttons are disabled, and enabled again when off.
    app->Controls().SetChecked(ctl::Autodetect, true);
    // Checking Autodetect from code disables the driver list and both buttons; a click that clears
    // it enables them again.
    for (const QString& n : {ctl::Drivers, ctl::ClearDriver, ctl::LoadDrivers})
        EXPECT_FALSE(Find(n)->isEnabled()) << n.toStdString();
    QTest::mouseClick(Find(ctl::Autodetect), Qt::LeftButton);
    for (const QString& n : {ctl::Drivers, ctl::ClearDriver, ctl::LoadDrivers})
        EXPECT_TRUE(Find(n)->isEnabled()) << n.toStdString();
}

TEST_F(WindowTest, EditsAreTheSettingsThatSaveWrites)
{
    WriteIni(QuietIni());
    StartWindow();
    // Type ends each edit with Return so the value is handed over. The click sets
    // SpamSMS_StartAvto, which the file stores as "-1".
    Type(Find(ctl::PapkaMonitoringa), QStringLiteral("/srv/исходящие"));
    Type(Find(ctl::NomerTestSMS), QStringLiteral("+79160000001"));
    QTest::mouseClick(Find(ctl::SpamSMS_StartAvto), Qt::LeftButton);
    TIniFile ini;
    ASSERT_NO_FATAL_FAILURE(SaveAndRead(ini));
    EXPECT_EQ(ini.ReadString(QStringLiteral("SpamSMS"), QStringLiteral("PapkaMonitoringa"), {}),
              QStringLiteral("/srv/исходящие"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("GSMModem"), QStringLiteral("NomerTestSMS"), {}),
              QStringLiteral("+79160000001"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("SpamSMS"), QStringLiteral("StartAvto"), {}), QStringLiteral("-1"));
}

TEST_F(WindowTest, AlertsGroupOnTheGeneralSettingsPageIsSavedAfterTheOldKeys)
{
    WriteIni(QuietIni());
    StartWindow();
    // The alerts group must sit on the general settings page, and adding it must leave the memo at
    // its height of 92.
    auto* group = window->findChild<QGroupBox*>(QStringLiteral("cxGroupBox_Alerts"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QStringLiteral("Оповещения"));
    EXPECT_TRUE(Find(QStringLiteral("cxTabSheet6"))->isAncestorOf(group));
    EXPECT_EQ(Find<QPlainTextEdit>(ctl::MemoLog)->height(), 92) << "the page keeps its height";
    const struct {
        QString name;
        int min, max, value;
    } boxes[] = {{ctl::Alerts_ConfirmFailures, 1, 10, 1},    {ctl::Alerts_RepeatMinutes, 0, 1440, 0},
                 {ctl::Alerts_ReserveForAlerts, 0, 1000, 0}, {ctl::Alerts_RepliesPerHour, 0, 100, 5},
                 {ctl::Alerts_AlertTexts, 1, 20, 3},         {ctl::Alerts_MailAfterMinutes, 1, 1440, 10}};
    // Each of the six spin boxes must be inside the group, with its minimum, maximum and default
    // value.
    for (const auto& b : boxes) {
        auto* s = Find<QSpinBox>(b.name);
        ASSERT_NE(s, nullptr) << b.name.toStdString();
        EXPECT_TRUE(group->isAncestorOf(s)) << b.name.toStdString();
        EXPECT_EQ(s->minimum(), b.min) << b.name.toStdString();
        EXPECT_EQ(s->maximum(), b.max) << b.name.toStdString();
        EXPECT_EQ(s->value(), b.value) << b.name.toStdString();
    }
    for (const QString& box : {ctl::Alerts_OnChange, ctl::Alerts_Reason, ctl::Alerts_MailTo})
        EXPECT_TRUE(group->isAncestorOf(Find(box)));

    // The click sets OnChange ("-1" in the file), and Key_Up raises ConfirmFailures from 1 to 2.
    // MailAfterMinutes and Sendmail are left untouched, so the file gets their defaults.
    QTest::mouseClick(Find(ctl::Alerts_OnChange), Qt::LeftButton);
    auto* confirm = Find<QSpinBox>(ctl::Alerts_ConfirmFailures);
    confirm->setFocus();
    QTest::keyClick(confirm, Qt::Key_Up);
    auto* mailTo = Find<QLineEdit>(ctl::Alerts_MailTo);
    mailTo->setFocus();
    // keyClicks sends real key events one by one, and Return ends the edit.
    QTest::keyClicks(mailTo, QStringLiteral("dba@example.org"));
    QTest::keyClick(mailTo, Qt::Key_Return);
    TIniFile ini;
    ASSERT_NO_FATAL_FAILURE(SaveAndRead(ini));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("OnChange"), {}), QStringLiteral("-1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("ConfirmFailures"), {}), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("MailTo"), {}),
              QStringLiteral("dba@example.org"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("MailAfterMinutes"), {}), QStringLiteral("10"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("Sendmail"), {}),
              QStringLiteral("/usr/sbin/sendmail"));
    // Entries come in file order. Only the last 14 entries may belong to section Alerts, so the
    // whole section is written after all the older sections.
    const auto entries = ini.Entries();
    for (qsizetype i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].section == QStringLiteral("Alerts"), i >= entries.size() - 14) << "after the old keys";
}

TEST_F(WindowTest, CommandsByMessageInTheAlertsGroupWithThePinHidden)
{
    WriteIni(QuietIni());
    StartWindow();
    auto* group = window->findChild<QGroupBox*>(QStringLiteral("cxGroupBox_Alerts"));
    ASSERT_NE(group, nullptr);
    for (const QString& name : {ctl::Alerts_Commands, ctl::Alerts_CommandPin, ctl::Alerts_HeartbeatTime})
        EXPECT_TRUE(group->isAncestorOf(Find(name))) << name.toStdString();
    auto* pin = Find<QLineEdit>(ctl::Alerts_CommandPin);
    // The pin is shown as password dots. The last check shows it also stays out of the memo.
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
    QTest::mouseClick(Find(ctl::Alerts_Commands), Qt::LeftButton);
    // Type without Return. The pin and the heartbeat time still reach the saved file, so these two
    // line edits hand over their text without one.
    Type(pin, QStringLiteral("4821"), false);
    Type(Find<QLineEdit>(ctl::Alerts_HeartbeatTime), QStringLiteral("09:00"), false);
    // Setting Commands switches the new-message mode to nsmRead.
    EXPECT_EQ(app->qpGsm1().NewSmsMode(), nsmRead) << "commands read every new message";
    TIniFile ini;
    ASSERT_NO_FATAL_FAILURE(SaveAndRead(ini));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("Commands"), {}), QStringLiteral("-1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("CommandPin"), {}), QStringLiteral("4821"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Alerts"), QStringLiteral("HeartbeatTime"), {}), QStringLiteral("09:00"));
    EXPECT_FALSE(Find<QPlainTextEdit>(ctl::MemoLog)->toPlainText().contains(QStringLiteral("4821")));
}

TEST_F(WindowTest, MemoPopupClearsTheMemoOnly)
{
    WriteIni(QuietIni());
    StartWindow();
    app->AddTocxMemo_Log(QStringLiteral("Первая запись"), true, QString(), QStringLiteral("Info"));
    auto* memo = Find<QPlainTextEdit>(ctl::MemoLog);
    EXPECT_TRUE(memo->toPlainText().endsWith(QStringLiteral(" - Первая запись")));
    // The log table's row count before the memo is cleared.
    const qint64 rows = app->Tables().Log.RowCount();
    auto* menu = Find<QMenu>(QStringLiteral("PopupMenu1"));
    QAction* n1 = menu->findChild<QAction*>(QStringLiteral("N1"));
    ASSERT_NE(n1, nullptr);
    EXPECT_EQ(n1->text(), QStringLiteral("Очистить лог"));
    // N1 clears the memo only, and the log table keeps its rows.
    n1->trigger();
    EXPECT_EQ(memo->toPlainText(), QString());
    EXPECT_EQ(app->Tables().Log.RowCount(), rows);
    app->AddTocxMemo_Log(QStringLiteral("Вторая запись"), true, QString(), QStringLiteral("Info"));
    // After the clear, the next entry is the memo's only block, with no empty block left in front
    // of it.
    EXPECT_EQ(memo->document()->blockCount(), 1);
}

TEST_F(WindowTest, InterpreterPage)
{
    WriteIni(QuietIni());
    StartWindow();
    auto* edit = Find<QLineEdit>(ctl::InterprComand);
    // Commands match case-sensitively: "EnableLog" sets the log of qpGsm1 to qpLogFile1,
    // "enablelog" is refused, and "DisableLog" sets it to nullptr.
    Type(edit, QStringLiteral("EnableLog"), false);
    Click(QStringLiteral("cxButton_InterprComand"));
    EXPECT_EQ(Memo().last(), QStringLiteral("Log файл включен."));
    EXPECT_EQ(static_cast<TqpCustomDataProcessor&>(app->qpGsm1()).Log(), &app->qpLogFile1());
    edit->clear();
    Type(edit, QStringLiteral("enablelog"), false);
    Click(QStringLiteral("cxButton_InterprComand"));
    EXPECT_EQ(Memo().last(), QStringLiteral("Неверная команда. Отмена действия."));
    edit->clear();
    Type(edit, QStringLiteral("DisableLog"), false);
    Click(QStringLiteral("cxButton_InterprComand"));
    EXPECT_EQ(Memo().last(), QStringLiteral("Log файл вsключен."));
    EXPECT_EQ(static_cast<TqpCustomDataProcessor&>(app->qpGsm1()).Log(), nullptr);
}

TEST_F(WindowTest, TrayMenuClosesTheProgram)
{
    WriteIni(QuietIni());
    StartWindow();
    // The tray icon is visible with an image, and its menu holds one action.
    EXPECT_TRUE(window->TrayIcon()->isVisible());
    EXPECT_FALSE(window->TrayIcon()->icon().isNull());
    QAction* close = window->TrayMenu()->findChild<QAction*>(QStringLiteral("MenuItem1"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
    EXPECT_EQ(window->TrayMenu()->actions().size(), 1);
    // The test main sets quitOnLastWindowClosed to false, so closing the window here ends no test.
    // The close must also set StopRequested.
    close->trigger();
    // Closing the only window ends the event loop (the program test closes it the same way, by SIGTERM).
    EXPECT_TRUE(PollUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(app->StopRequested()) << "running jobs stop at the next message";
}

TEST_F(WindowTest, ConnectionCheckShowsHowFarItIs)
{
    WriteIni(QuietIni());
    StartWindow();
    // Three connections: two SQLite databases that exist, one that does not.
    for (const char* name : {"a.sqlite", "b.sqlite"}) qptest::MakeSqlite(Path(QString::fromLatin1(name)));
    // The order is existing, missing, existing, so the status column expected below follows the
    // order of appending.
    for (const char* name : {"a.sqlite", "missing.sqlite", "b.sqlite"})
        app->Tables().ConnectDB.Append(
            {QStringLiteral("SQLite"), Path(QString::fromLatin1(name)), QString::fromLatin1(name)});
    QStringList shown;
    // jobProgress is captured with the progress text at each emission. The first four are 0 / 3
    // before any connection and then one after each of the three.
    QObject::connect(app.get(), &TQuellpostApp::jobProgress, window.get(), [&] { shown << window->ProgressText(); });
    Click(QStringLiteral("cxButton1"));
    EXPECT_EQ(
        shown.mid(0, 4),
        (QStringList{QStringLiteral("Проверка коннекта DB: 0 / 3"), QStringLiteral("Проверка коннекта DB: 1 / 3"),
                     QStringLiteral("Проверка коннекта DB: 2 / 3"), QStringLiteral("Проверка коннекта DB: 3 / 3")}));
    // The progress text must be empty within 3 s of the job ending.
    EXPECT_TRUE(PollUntil([&] { return window->ProgressText().isEmpty(); }, 3000)) << "gone when the job is over";
    // The grid shows what the check wrote.
    EXPECT_TRUE(PollUntil([&] {
        return Column(Grid(QStringLiteral("cxGrid1")), tables::cfStatus) ==
               QStringList{QStringLiteral("Успешно"), QStringLiteral("НЕуспешно"), QStringLiteral("Успешно")};
    }));
}

}  // namespace

// Group "Кластер" (page "Дополнительно"): the lease store's connection text is shown masked; an edit that leaves "***" in place
// keeps the password, and "Сохранить ВСЕ настройки" writes the section. The status bar shows the role.
TEST_F(WindowTest, ClusterSettingsShowTheConnectionTextMasked)
{
    // QuietIni is extended with Cluster keys before the file is written. The connection text holds
    // a password, and the window shows it as "***".
    auto values = QuietIni();
    values["Cluster/Conninfo"] =
        QStringLiteral("host=127.0.0.1 port=1 dbname=x user=u password=Geheim1 connect_timeout=1");
    values["Cluster/Node"] = QStringLiteral("alpha");
    WriteIni(values);
    StartWindow();
    auto* shown = Find<QLineEdit>(ctl::ClusterConninfo);
    EXPECT_EQ(shown->text(), QStringLiteral("host=127.0.0.1 port=1 dbname=x user=u password=*** connect_timeout=1"));
    EXPECT_EQ(Find<QLineEdit>(ctl::ClusterNode)->text(), QStringLiteral("alpha"));
    EXPECT_EQ(Find<QLineEdit>(ctl::ClusterLeaseSeconds)->placeholderText(), QStringLiteral("30"));

    shown->selectAll();
    // The edit changes the host but keeps "***". The controls then hold the text with the old
    // password put back, while the field itself still shows no password.
    Type(shown, QStringLiteral("host=db2 port=1 dbname=x user=u password=*** connect_timeout=1"));
    EXPECT_EQ(app->Controls().Text(ctl::ClusterConninfo),
              QStringLiteral("host=db2 port=1 dbname=x user=u password=Geheim1 connect_timeout=1"));
    EXPECT_FALSE(shown->text().contains(QStringLiteral("Geheim1")));
    // An empty LeaseSeconds shows 30 as a placeholder. The typed 60 is what the save writes.
    Type(Find(ctl::ClusterLeaseSeconds), QStringLiteral("60"));
    Click(QStringLiteral("cxButton_SaveINI"));
    TIniFile ini;
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Cluster"), QStringLiteral("Conninfo"), {}),
              QStringLiteral("host=db2 port=1 dbname=x user=u password=Geheim1 connect_timeout=1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Cluster"), QStringLiteral("LeaseSeconds"), {}), QStringLiteral("60"));

    // No store answers on port 1: the node is no holder and the status bar says why.
    auto* role = Find<QLabel>(ctl::ClusterRole);
    // Nothing answers on port 1, so within 30 s the role label must say that the lease store
    // cannot be reached.
    EXPECT_TRUE(
        PollUntil([&] { return role->text() == QStringLiteral("Кластер: нет связи с хранилищем аренды"); }, 30000))
        << role->text().toStdString();
    // The password must never appear in the memo either.
    EXPECT_FALSE(Memo().join(u'\n').contains(QStringLiteral("Geheim1")));
}
