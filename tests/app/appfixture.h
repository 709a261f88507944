// Test fixture of the application: a temporary folder that is both the working directory (the tables)
// and the settings folder, the virtual modem on a real pseudo-terminal, and the application object with
// its memo lines and error boxes collected.
#pragma once

#include "app/core/eventlog.h"
#include "app/core/inifile.h"
#include "app/quellpostapp.h"
#include "app/sending/dispatch.h"
#include "modemsim.h"
#include "pdu/pdusms.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>

#include "../common/outbox.h"
#include "../common/qptest.h"
#include "../common/settingsfile.h"
#include "../common/virtualmodem.h"

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString& aText, std::ostream* aOut) { *aOut << '"' << aText.toStdString() << '"'; }

namespace qptest {

// One message as the virtual modem received it.
struct SentSms {
    QString to;
    QString text;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        previousDir = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }

    void TearDown() override
    {
        app.reset();
        if (sim) sim->stop();
        QDir::setCurrent(previousDir);
    }

    QString Path(const QString& aName) const { return dir.filePath(aName); }

    // Starts the virtual modem; its outbox is outbox.jsonl in the test folder.
    void StartModem(const QString& aProfile = QStringLiteral("siemens-mc35i"))
    {
        QString error;
        ASSERT_TRUE(StartTestModem(sim, TestModemOptions(dir.path(), {aProfile}), &error)) << error.toStdString();
    }

    // utils.ini with the given values; keys not given are left out.
    void WriteIni(const std::map<QString, QString>& aValues)
    {
        QString error;
        ASSERT_TRUE(SaveSettings(Path(QStringLiteral("utils.ini")), aValues, &error)) << error.toStdString();
    }

    // A complete utils.ini with every switch off and the port on the virtual modem (not opened).
    std::map<QString, QString> QuietIni() const
    {
        Settings values = QuietSettings();
        values["GSMModem/GSMDevicePath"] = sim ? sim->devicePath() : QString();
        return values;
    }

    // The application as the program entry makes it: data module created, window shown.
    void StartApp(bool aShow = true)
    {
        app = std::make_unique<qp::TQuellpostApp>(dir.path());
        QObject::connect(app.get(), &qp::TQuellpostApp::errorBox, [this](const QString& m) { errors << m; });
        app->RunHandler([&] { app->CreateDataModule(); });
        if (aShow) app->RunHandler([&] { app->FormShow(); });
    }

    // The usual start of a test against the modem: the virtual modem, settings with every switch off (plus
    // aChanges), the window shown without an error, and the port open with its initialisation done.
    void StartOnModem(const std::map<QString, QString>& aChanges = {}, bool aOpen = true)
    {
        StartModem();
        auto values = QuietIni();
        for (const auto& [k, v] : aChanges) values[k] = v;
        WriteIni(values);
        StartApp();
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        if (aOpen) OpenModem();
    }

    // Opens the port on the virtual modem and waits for the end of the initialisation.
    void OpenModem()
    {
        app->ClickCheckBox(qp::ctl::AutoOpenPortGSM, true);
        ASSERT_TRUE(app->qpComm1().Active()) << errors.join(u'\n').toStdString();
        ASSERT_TRUE(PollUntil([&] { return app->ModemSettled(); }, 30000));
    }

    // The memo lines without their time stamps (" - hh:mm:ss dd:mm:yyyy - " is 25 characters).
    QStringList Memo() const
    {
        QStringList out;
        for (const QString& l : app->Controls().Lines(qp::ctl::MemoLog)) out << l.mid(25);
        return out;
    }

    // Rows of a table as field lists.
    static QList<QStringList> Rows(qp::TTableFile& aTable)
    {
        QList<QStringList> out;
        for (const auto& r : aTable.Rows()) out << r.values;
        return out;
    }

    // What the virtual modem received, decoded.
    QList<SentSms> Outbox() const
    {
        QList<SentSms> out;
        for (const OutboxPart& p : ReadOutbox(dir.filePath(QStringLiteral("outbox.jsonl"))))
            out << SentSms{p.to, p.text};
        return out;
    }

    static QStringList Texts(const QList<SentSms>& aSent)
    {
        QStringList out;
        for (const auto& s : aSent) out << s.text;
        return out;
    }

    QTemporaryDir dir;
    QString previousDir;
    std::unique_ptr<qpsim::ModemSim> sim;
    std::unique_ptr<qp::TQuellpostApp> app;
    QStringList errors;
};

}  // namespace qptest
