// The inner page "Настройка GSM модема" of TForm1: the port switch with the port chooser (TPortBox, whose
// text is the device the switch opens), the modem's information, the modem driver, and the test send; the
// controls the code reads but never shows.
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "app/service/modempage.h"
#include "gui/formwidgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qp::gui {

namespace {

// The modem's information (Name, Value), filled by the binder from the control's rows.
QTreeWidget* NewModemInfo(QWidget* aPage)
{
    auto* info = new QTreeWidget(aPage);
    info->setObjectName(ctl::Info);
    info->setColumnCount(2);
    info->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    info->setRootIsDecorated(false);
    info->setSelectionBehavior(QAbstractItemView::SelectRows);
    info->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // 100 pixels, or what its longest caption needs in the desktop's font.
    info->setColumnWidth(0, std::max(100, info->fontMetrics().horizontalAdvance(QStringLiteral("Производитель")) + 16));
    info->header()->setStretchLastSection(true);
    info->setStyleSheet(QStringLiteral("QTreeWidget::item { border-bottom: 1px solid palette(midlight); "
                                       "border-right: 1px solid palette(midlight); }"));
    return info;
}

// Controls the code reads that are never visible.
QWidget* NewHiddenModemControls(QWidget* aPage)
{
    auto* hidden = new QWidget(aPage);
    hidden->setObjectName(QStringLiteral("HiddenModemControls"));
    auto* hv = new QHBoxLayout(hidden);
    hv->addWidget(Label(QStringLiteral("On SMS Receive :"), hidden));
    auto* onNew = new QComboBox(hidden);
    onNew->setObjectName(ctl::OnNewSms);
    hv->addWidget(onNew);
    auto* pin = new QLineEdit(hidden);
    pin->setObjectName(ctl::Pin);
    pin->setEchoMode(QLineEdit::Password);
    hv->addWidget(pin);
    hv->addWidget(Label(QStringLiteral("Memory:"), hidden));
    auto* mem = new QComboBox(hidden);
    mem->setObjectName(ctl::Mem);
    hv->addWidget(mem);
    hv->addWidget(CheckBox(ctl::Confirm, QStringLiteral("Confirm"), hidden));
    hv->addWidget(CheckBox(ctl::Alert, QStringLiteral("Alert"), hidden));
    hidden->hide();
    return hidden;
}

}  // namespace

// ---- TPortBox -------------------------------------------------------------------------------------

TPortBox::TPortBox(TQuellpostApp& aApp, QWidget* parent) : QComboBox(parent), fApp(aApp)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void TPortBox::showPopup()
{
    // A modem plugged in again gets another device: the list is read again each time it is opened.
    fApp.ModemPage().RefreshPortList();
    QComboBox::showPopup();
}

// ---- The page -------------------------------------------------------------------------------------

QWidget* TForm1::BuildModemPage()
{
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(4, 4, 4, 4);

    auto* left = new QVBoxLayout;
    left->addLayout(BuildPortRow(page));
    left->addWidget(NewModemInfo(page), 1);
    left->addWidget(BuildDriversGroup(page));
    h->addLayout(left, 1);

    h->addLayout(BuildTestSendColumn(page), 1);
    return page;
}

// The port switch and the port chooser.
QHBoxLayout* TForm1::BuildPortRow(QWidget* aPage)
{
    auto* port = new QHBoxLayout;
    port->addWidget(CheckBox(ctl::AutoOpenPortGSM, QStringLiteral("Открыть порт"), aPage));
    fPortBox = new TPortBox(fApp, aPage);
    fPortBox->setObjectName(ctl::DeviceBox);
    fPortBox->setToolTip(QStringLiteral("Порт модема: выберите из списка или введите путь к устройству"));
    fPortBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    fPortBox->setMinimumContentsLength(20);
    port->addWidget(fPortBox, 1);
    return port;
}

// The modem driver: chosen, cleared, loaded from a file, or detected.
QGroupBox* TForm1::BuildDriversGroup(QWidget* aPage)
{
    auto* drivers = new QGroupBox(QStringLiteral("Настройка драйвера модема"), aPage);
    auto* dv = new QGridLayout(drivers);
    dv->addWidget(Label(QStringLiteral("GSM драйвер:"), drivers), 0, 0);
    auto* eDrivers = new QComboBox(drivers);
    eDrivers->setObjectName(ctl::Drivers);
    dv->addWidget(eDrivers, 0, 1, 1, 2);
    auto* clear = Button(ctl::ClearDriver, QStringLiteral("Очистить "), drivers);
    auto* load = Button(ctl::LoadDrivers, QStringLiteral("Загрузить"), drivers);
    dv->addWidget(clear, 1, 1);
    dv->addWidget(load, 1, 2);
    auto* autodetect = CheckBox(ctl::Autodetect, QStringLiteral("Автоопределение GSM драйвера"), drivers);
    autodetect->setLayoutDirection(Qt::RightToLeft);  // the caption left of the box
    dv->addWidget(autodetect, 2, 0, 1, 3, Qt::AlignLeft);
    dv->setColumnStretch(1, 1);
    dv->setColumnStretch(2, 1);
    connect(clear, &QPushButton::clicked, this, [this] { fApp.cxButton_ClearDriverClick(); });
    connect(load, &QPushButton::clicked, this, [this] { fApp.cxButton_LoadDriversClick(); });
    return drivers;
}

// The test send: number, text and count of the test messages.
QVBoxLayout* TForm1::BuildTestSendColumn(QWidget* aPage)
{
    auto* right = new QVBoxLayout;
    right->addWidget(Label(QStringLiteral("Тестовая отправка сообщения:"), aPage));
    auto* number = new QLineEdit(aPage);
    number->setObjectName(ctl::NomerTestSMS);
    number->setToolTip(QStringLiteral("Номер телефона для тестовых сообщений"));
    right->addWidget(number);
    auto* memo = new QPlainTextEdit(aPage);
    memo->setObjectName(ctl::MessageTestSMS);
    right->addWidget(memo, 1);
    auto* count = new QHBoxLayout;
    count->addWidget(Label(QStringLiteral("Кол-во SMS (тест)"), aPage));
    count->addWidget(SpinBox(ctl::KolTestSMS, aPage));
    count->addStretch(1);
    auto* send = Button(QStringLiteral("cxButton_SendTestSMS"), QStringLiteral("Отправить"), aPage);
    count->addWidget(send);
    right->addLayout(count);
    connect(send, &QPushButton::clicked, this, [this] { fApp.cxButton_SendTestSMSClick(); });
    right->addWidget(NewHiddenModemControls(aPage));
    return right;
}

// ---- The device shown -----------------------------------------------------------------------------

void TForm1::SyncDevicePath()
{
    if (!fPortBox) return;
    // The text shown is the device the port switch opens: the chosen or typed path, else COM n.
    fShownDevice = fApp.ModemPage().PortDevice();
    const QSignalBlocker block(fPortBox);
    fPortBox->setEditText(fShownDevice);
}

void TForm1::ApplyTypedDevice()
{
    const QString text = fPortBox->currentText().trimmed();
    if (text.isEmpty() || text == fShownDevice) {
        SyncDevicePath();
        return;
    }
    // The text of a listed entry chooses that entry; anything else is a device path.
    const int listed = fPortBox->findText(text);
    if (listed >= 0)
        fApp.qpDeviceBox1Change(listed);
    else
        fApp.ModemPage().SetDevicePath(text);
    SyncDevicePath();
}

}  // namespace qp::gui
