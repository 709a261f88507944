// The page "Настройки" of TForm1 with its inner pages, and the first of them, "Общие настройки", built
// from its group boxes: the connection checks (with the administrators' grid and the alerts of section
// [Alerts]) on the left; the outgoing folder's checks and the general settings on the right. The inner
// pages "Настройка GSM модема" and "Дополнительно" are in page_modem.cpp and page_interpreter.cpp.
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "gui/dbgrid.h"
#include "gui/formwidgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qp::gui {

namespace {

// Alerts on a change of state, the reason, confirmation, reminders, and the part of the hourly limit kept
// for them: rows 0 and 1, columns 0 to 5.
void AddAlertStateFields(QGridLayout* ag, QGroupBox* alerts)
{
    auto* onChange = CheckBox(ctl::Alerts_OnChange, QStringLiteral("Только изменения"), alerts);
    onChange->setToolTip(QStringLiteral("Сообщать только о коннектах, которые стали НЕуспешными или снова успешны"));
    auto* reason = CheckBox(ctl::Alerts_Reason, QStringLiteral("Причина"), alerts);
    reason->setToolTip(QStringLiteral("Указывать в сообщении причину НЕуспешного коннекта"));
    auto* confirm = SpinBox(ctl::Alerts_ConfirmFailures, alerts);
    confirm->setToolTip(QStringLiteral("Коннект считается НЕуспешным после стольких НЕуспешных проверок подряд"));
    auto* repeat = SpinBox(ctl::Alerts_RepeatMinutes, alerts, 10);
    repeat->setToolTip(
        QStringLiteral("Напоминать о всё ещё НЕуспешных коннектах каждые столько минут (0 - не напоминать)"));
    auto* reserve = SpinBox(ctl::Alerts_ReserveForAlerts, alerts);
    reserve->setToolTip(QStringLiteral("Сколько SMS из часового лимита оставлять для оповещений о коннекте"));
    ag->addWidget(onChange, 0, 0, 1, 2);
    ag->addWidget(reason, 0, 2, 1, 2);
    ag->addWidget(Label(QStringLiteral("Резерв:"), alerts), 0, 4);
    ag->addWidget(reserve, 0, 5);
    ag->addWidget(Label(QStringLiteral("Подряд:"), alerts), 1, 0);
    ag->addWidget(confirm, 1, 1);
    ag->addWidget(Label(QStringLiteral("Повтор, мин.:"), alerts), 1, 2);
    ag->addWidget(repeat, 1, 3);
}

// Two-way SMS: commands from the administrators' numbers, their PIN (never shown), the daily text.
// Beside the rows above, the two fields named by their placeholders, so that the group keeps its height.
void AddSmsCommandFields(QGridLayout* ag, QGroupBox* alerts)
{
    auto* commands = CheckBox(ctl::Alerts_Commands, QStringLiteral("SMS-команды"), alerts);
    commands->setToolTip(QStringLiteral("Принимать команды STATUS, ACK, MUTE, UNMUTE с номеров администраторов"));
    auto* pin = new QLineEdit(alerts);
    pin->setObjectName(ctl::Alerts_CommandPin);
    pin->setEchoMode(QLineEdit::Password);
    pin->setPlaceholderText(QStringLiteral("PIN"));
    pin->setFixedWidth(40);
    pin->setToolTip(QStringLiteral("PIN последним словом команд ACK, MUTE, UNMUTE (пусто - не нужен)"));
    auto* heartbeat = new QLineEdit(alerts);
    heartbeat->setObjectName(ctl::Alerts_HeartbeatTime);
    heartbeat->setPlaceholderText(QStringLiteral("чч:мм"));
    heartbeat->setFixedWidth(44);
    heartbeat->setToolTip(
        QStringLiteral("Ежедневное сообщение о работе администраторам в это время, чч:мм (пусто - нет)"));
    auto* replies = SpinBox(ctl::Alerts_RepliesPerHour, alerts);
    replies->setToolTip(QStringLiteral("Не больше стольких ответов на SMS-команды в час на один номер"));
    auto* texts = SpinBox(ctl::Alerts_AlertTexts, alerts);
    texts->setToolTip(QStringLiteral("Не больше стольких SMS одного оповещения администратору за проверку"));
    ag->setHorizontalSpacing(3);
    ag->addWidget(commands, 1, 4, 1, 2);
    ag->addWidget(pin, 0, 6);
    ag->addWidget(heartbeat, 1, 6);
    ag->addWidget(Label(QStringLiteral("Ответов/ч:"), alerts), 0, 7);
    ag->addWidget(replies, 0, 8);
    ag->addWidget(Label(QStringLiteral("SMS/пров.:"), alerts), 1, 7);
    ag->addWidget(texts, 1, 8);
}

// Mail when no SMS could go out for a while (TMailFallback): the addresses and the minutes, in a third
// row (the two above have no room left); the log memo under the pages gives up that height.
void AddMailFallbackFields(QGridLayout* ag, QGroupBox* alerts)
{
    auto* mailTo = new QLineEdit(alerts);
    mailTo->setObjectName(ctl::Alerts_MailTo);
    mailTo->setPlaceholderText(QStringLiteral("адрес@домен (пусто - не писать)"));
    mailTo->setToolTip(QStringLiteral("Если SMS не уходят дольше указанного, письмо с неотправленными сообщениями и "
                                      "причиной на этот адрес (несколько - через запятую) через sendmail"));
    auto* mailAfter = SpinBox(ctl::Alerts_MailAfterMinutes, alerts);
    mailAfter->setToolTip(QStringLiteral("Письмо, когда SMS не уходят столько минут подряд"));
    ag->addWidget(Label(QStringLiteral("Почта:"), alerts), 2, 0);
    ag->addWidget(mailTo, 2, 1, 1, 5);
    ag->addWidget(Label(QStringLiteral("через, мин.:"), alerts), 2, 6, 1, 2);
    ag->addWidget(mailAfter, 2, 8);
    // The mail program ([Alerts] Sendmail) is set in utils.ini only.
    HiddenEdit(ctl::Alerts_Sendmail, alerts);
}

// Section [Alerts] of the settings: alerts on a change of state, confirmation, reminders, the reason,
// and the part of the hourly limit kept for them; the SMS commands; the mail fallback. Under the
// administrators, three rows, so that the page keeps its height.
QGroupBox* BuildAlertsGroup(QWidget* aParent)
{
    auto* alerts = new QGroupBox(QStringLiteral("Оповещения"), aParent);
    alerts->setObjectName(QStringLiteral("cxGroupBox_Alerts"));
    auto* ag = new QGridLayout(alerts);
    ag->setContentsMargins(4, 0, 4, 2);
    ag->setVerticalSpacing(0);
    AddAlertStateFields(ag, alerts);
    AddSmsCommandFields(ag, alerts);
    AddMailFallbackFields(ag, alerts);
    ag->setColumnStretch(9, 1);
    return alerts;
}

// "Рассылка SMS": the checks of the outgoing folder, at start and by the timer, and the folder.
QGroupBox* BuildSpamGroup(QWidget* aPage)
{
    auto* spam = new QGroupBox(QStringLiteral("Рассылка SMS"), aPage);
    auto* sv = new QVBoxLayout(spam);
    sv->setSpacing(2);
    sv->addWidget(
        CheckBox(ctl::SpamSMS_StartAvto, QStringLiteral("Осуществлять проверку при запуске программы."), spam));
    auto* spamTimer = new QHBoxLayout;
    spamTimer->addWidget(CheckBox(ctl::SpamSMS_Timer, QStringLiteral("Осуществлять проверку каждые (мин.)"), spam));
    spamTimer->addWidget(SpinBox(ctl::SpamSMS_TimerValue, spam, 10));
    spamTimer->addStretch(1);
    sv->addLayout(spamTimer);
    sv->addWidget(Label(QStringLiteral("Папка мониторинга исходящих SMS сообщений:"), spam));
    auto* folder = new QLineEdit(spam);
    folder->setObjectName(ctl::PapkaMonitoringa);
    sv->addWidget(folder);
    return spam;
}

}  // namespace

QWidget* TForm1::BuildSettingsPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    fSettingsPages = new QTabWidget(page);
    fSettingsPages->setObjectName(QStringLiteral("cxPageControl2"));
    QStyle* st = style();
    auto* p6 = BuildGeneralSettingsPage();
    p6->setObjectName(QStringLiteral("cxTabSheet6"));
    fSettingsPages->addTab(p6, st->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral("Общие настройки"));
    auto* p7 = BuildModemPage();
    p7->setObjectName(QStringLiteral("cxTabSheet7"));
    fSettingsPages->addTab(p7, st->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Настройка GSM модема"));
    auto* p9 = BuildInterpreterPage();
    p9->setObjectName(QStringLiteral("cxTabSheet9"));
    fSettingsPages->addTab(p9, st->standardIcon(QStyle::SP_FileDialogInfoView), QStringLiteral("Дополнительно"));
    v->addWidget(fSettingsPages);
    return page;
}

QWidget* TForm1::BuildGeneralSettingsPage()
{
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(4, 4, 4, 4);
    h->addWidget(BuildDbCheckGroup(page), 11);
    auto* right = new QVBoxLayout;
    right->addWidget(BuildSpamGroup(page));
    right->addWidget(BuildGeneralGroup(page));
    right->addStretch(1);
    h->addLayout(right, 8);
    return page;
}

// "Проверка коннекта к DB": the checks at start and by the timer, the messages on success and on failure,
// the administrators' grid (table Wardlist) and the alerts.
QGroupBox* TForm1::BuildDbCheckGroup(QWidget* aPage)
{
    auto* db = new QGroupBox(QStringLiteral("Проверка коннекта к DB"), aPage);
    auto* dv = new QVBoxLayout(db);
    dv->setSpacing(2);
    dv->addWidget(CheckBox(ctl::CheckDB_StartAvto, QStringLiteral("Осуществлять проверку при запуске программы."), db));
    auto* dbTimer = new QHBoxLayout;
    dbTimer->addWidget(CheckBox(ctl::CheckDB_Timer, QStringLiteral("Осуществлять проверку каждые (мин.)"), db));
    dbTimer->addWidget(SpinBox(ctl::CheckDB_TimerValue, db, 10));
    dbTimer->addStretch(1);
    dv->addLayout(dbTimer);
    dv->addWidget(
        CheckBox(ctl::CheckDB_TrueConnect, QStringLiteral("Формировать сообщение в случае успешного коннекта"), db));
    dv->addWidget(
        CheckBox(ctl::CheckDB_FalseConnect, QStringLiteral("Формировать сообщение в случае НЕуспешного коннекта"), db));
    dv->addWidget(Label(QStringLiteral("Список адиминистраторов DB:"), db));
    TDbGrid::TOptions o;
    o.newRowLine = true;
    o.navigator = true;
    o.emptyText = QStringLiteral("нет данных для отображения");
    auto* grid = new TDbGrid(QStringLiteral("cxGrid2"),
                             {{0, QStringLiteral("Номер"), 95},
                              {1, QStringLiteral("Добавить в SMS сообщение"), 150},
                              {2, QStringLiteral("Описание"), 100}},
                             o, db);
    fGrids << grid;
    dv->addWidget(grid, 1);
    dv->addWidget(BuildAlertsGroup(db));
    // The window's height is fixed: the administrators' grid (a few numbers) gives the group some of its
    // height, keeping its header, a row or two and its navigator.
    grid->setMinimumHeight(80);
    return db;
}

// "Общие настройки": the count of the messages sent, the longest message, and the button that saves
// every setting.
QGroupBox* TForm1::BuildGeneralGroup(QWidget* aPage)
{
    auto* general = new QGroupBox(QStringLiteral("Общие настройки"), aPage);
    auto* gv = new QVBoxLayout(general);
    gv->setSpacing(2);
    gv->addWidget(Label(QStringLiteral("Контроль количества исходящих SMS сообщений:"), general));
    auto* kk = new QHBoxLayout;
    auto* kontrol = SpinBox(ctl::KontrolKolSMS, general);
    kontrol->setReadOnly(true);
    kontrol->setButtonSymbols(QAbstractSpinBox::NoButtons);
    kk->addWidget(kontrol);
    kk->addWidget(Label(QStringLiteral("(в рамках одного сеанса)"), general));
    kk->addStretch(1);
    gv->addLayout(kk);
    gv->addWidget(Label(QStringLiteral("Максимальное кол-во символов в SMS сообщениии:"), general));
    auto* mx = new QHBoxLayout;
    mx->addWidget(SpinBox(ctl::MaxKolSimSMS, general));
    mx->addStretch(1);
    gv->addLayout(mx);
    auto* save = Button(QStringLiteral("cxButton_SaveINI"), QStringLiteral("Сохранить ВСЕ настройки"), general);
    gv->addWidget(save);
    connect(save, &QPushButton::clicked, this, [this] { fApp.cxButton_SaveINIClick(); });
    return general;
}

}  // namespace qp::gui
