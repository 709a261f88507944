// The modem page of the window against the virtual modem: the port chooser with a typed path, the port
// switch with the work shown while the modem is initialised, the information list, the driver buttons
// with the file dialog, and the test sender.
#include "guifixture.h"

#include "app/service/modempage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTreeWidget>

using namespace qp;
using namespace qptest;

namespace {

class ModemPageGuiTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        StartModem();
        WriteIni(QuietIni());
        StartWindow();
        ASSERT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    }

    QList<QStringList> InfoRows()
    {
        QList<QStringList> rows;
        auto* tree = Find<QTreeWidget>(ctl::Info);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            rows << QStringList{tree->topLevelItem(i)->text(0), tree->topLevelItem(i)->text(1)};
        return rows;
    }
};

TEST_F(ModemPageGuiTest, PortChooserShowsAndTakesTheDevicePath)
{
    auto* box = Find<QComboBox>(ctl::DeviceBox);
    // The device of the settings (GSMDevicePath) is what the chooser shows.
    EXPECT_EQ(box->currentText(), sim->devicePath());
    EXPECT_EQ(box->count(), app->ModemPage().PortPaths().size());
    // A typed path becomes the port and is saved.
    box->lineEdit()->selectAll();
    Type(box->lineEdit(), QStringLiteral("/dev/serial/by-id/usb-Acme_Modem-if00-port0"));
    EXPECT_EQ(app->ModemPage().DevicePath(), QStringLiteral("/dev/serial/by-id/usb-Acme_Modem-if00-port0"));
    Click(QStringLiteral("cxButton_SaveINI"));
    TIniFile ini;
    ASSERT_TRUE(ini.Load(Path(QStringLiteral("utils.ini"))));
    EXPECT_EQ(ini.ReadString(QStringLiteral("GSMModem"), QStringLiteral("GSMDevicePath"), {}),
              QStringLiteral("/dev/serial/by-id/usb-Acme_Modem-if00-port0"));
}

TEST_F(ModemPageGuiTest, PortSwitchInitialisesAndFillsTheInformationList)
{
    QStringList shown;
    QObject::connect(app.get(), &TQuellpostApp::modemBusy, window.get(), [&](bool busy) {
        if (busy) shown << window->ProgressText();
    });
    EXPECT_EQ(InfoRows().size(), 5);
    Click(ctl::AutoOpenPortGSM);
    ASSERT_TRUE(app->qpComm1().Active()) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Инициализация GSM модема…")});
    ASSERT_TRUE(PollUntil([&] { return app->ModemSettled(); }, 30000));
    ASSERT_TRUE(
        PollUntil([&] { return InfoRows().size() == 5 && InfoRows()[0][1] == QStringLiteral("SIEMENS"); }, 10000));
    const QList<QStringList> rows = InfoRows();
    EXPECT_EQ(rows[1], (QStringList{QStringLiteral("Устройство"), QStringLiteral("MC35i")}));
    EXPECT_EQ(rows[2], (QStringList{QStringLiteral("Версия"), QStringLiteral("REVISION 02.00")}));
    EXPECT_EQ(rows[3][0], QStringLiteral("IMEI"));
    EXPECT_EQ(rows[4][0], QStringLiteral("Драйвер"));
    EXPECT_TRUE(window->ProgressText().isEmpty());
    EXPECT_TRUE(Find<QCheckBox>(ctl::AutoOpenPortGSM)->isChecked());
    // The switch cleared closes the port.
    Click(ctl::AutoOpenPortGSM);
    EXPECT_FALSE(app->qpComm1().Active());
}

TEST_F(ModemPageGuiTest, DriverButtonsWithTheFileDialog)
{
    auto* drivers = Find<QComboBox>(ctl::Drivers);
    QTest::mouseClick(Find(ctl::Autodetect), Qt::LeftButton);  // detection off: the buttons are enabled
    ASSERT_GT(drivers->count(), 10);
    Click(ctl::ClearDriver);
    EXPECT_EQ(drivers->count(), 0);

    QFile::copy(QStringLiteral(QP_SOURCE_DIR "/drivers/qpgsm_Siemens_MC35i.inf"), Path(QStringLiteral("mymodem.inf")));
    nextFile = Path(QStringLiteral("mymodem.inf"));
    Click(ctl::LoadDrivers);
    EXPECT_EQ(fileFilters, QStringList{QStringLiteral("*.inf (*.inf);;*.* (*)")});
    ASSERT_EQ(drivers->count(), 1);
    EXPECT_EQ(drivers->itemText(0), QStringLiteral("mymodem.inf"));
    EXPECT_EQ(drivers->currentIndex(), -1);

    // Cancelled: the list stays. A file that cannot be read: the error box, the list stays.
    nextFile.clear();
    Click(ctl::LoadDrivers);
    EXPECT_EQ(drivers->count(), 1);
    nextFile = Path(QStringLiteral("missing.inf"));
    Click(ctl::LoadDrivers);
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(drivers->count(), 1);

    // The entry chosen in the list is the driver index the port switch hands over.
    drivers->setFocus();
    QTest::keyClick(drivers, Qt::Key_Down);
    EXPECT_EQ(app->Controls().ItemIndex(ctl::Drivers), 0);
}

TEST_F(ModemPageGuiTest, TestSenderSendsWhatThePageHolds)
{
    Click(ctl::AutoOpenPortGSM);
    ASSERT_TRUE(PollUntil([&] { return app->ModemSettled(); }, 30000));
    Type(Find(ctl::NomerTestSMS), QStringLiteral("+79160000009"));
    auto* count = Find<QSpinBox>(ctl::KolTestSMS);
    count->selectAll();
    Type(count, QStringLiteral("2"));
    auto* memo = Find<QPlainTextEdit>(ctl::MessageTestSMS);
    memo->selectAll();
    Type(memo, QStringLiteral("Проверка"));
    Type(memo, QStringLiteral("связи"), false);
    EXPECT_EQ(app->Controls().Lines(ctl::MessageTestSMS),
              (QStringList{QStringLiteral("Проверка"), QStringLiteral("связи")}));
    Click(QStringLiteral("cxButton_SendTestSMS"));
    EXPECT_EQ(Texts(Outbox()), (QStringList{QStringLiteral("1/Проверка,связи"), QStringLiteral("2/Проверка,связи")}));
    EXPECT_EQ(Find<QSpinBox>(ctl::KontrolKolSMS_Current)->value(), 2) << "the sent counter on page \"Рассылка SMS\"";
}

}  // namespace
