// utils.ini as the tests write it: the settings with every switch off, as "Section/Key" -> value, for a test
// to change what it needs, and their writing.
#pragma once

#include "app/core/inifile.h"

#include <QString>

#include <map>

namespace qptest {

// "Section/Key" -> value.
using Settings = std::map<QString, QString>;

// Every switch off: no check of the connections nor of the folder, neither at start-up nor from a timer, and
// the port not opened (its GSMModem/GSMDevicePath is the test's to give).
inline Settings QuietSettings()
{
    return {{"CheckDB/StartAvto", "0"},
            {"CheckDB/Timer", "0"},
            {"CheckDB/TimerValue", "5"},
            {"CheckDB/TrueConnect", "0"},
            {"CheckDB/FalseConnect", "0"},
            {"SpamSMS/StartAvto", "0"},
            {"SpamSMS/Timer", "0"},
            {"SpamSMS/TimerValue", "5"},
            {"SpamSMS/PapkaMonitoringa", ""},
            {"AllSettings/MaxKolSimSMS", "50"},
            {"GSMModem/AutoOpenPortGSM", "0"},
            {"GSMModem/GSMDevice", "-1"},
            {"GSMModem/GSMDeviceComPort", "1"},
            {"GSMModem/AutoGSMDriver", "-1"},
            {"GSMModem/NomerTestSMS", ""}};
}

// Writes aSettings to the settings file aPath; keys not given are left out. False, with the reason in aError,
// when it cannot be written.
inline bool SaveSettings(const QString& aPath, const Settings& aSettings, QString* aError = nullptr)
{
    qp::TIniFile ini;
    for (const auto& [key, value] : aSettings) {
        const qsizetype slash = key.indexOf(u'/');
        ini.WriteString(key.left(slash), key.mid(slash + 1), value);
    }
    return ini.Save(aPath, aError);
}

}  // namespace qptest
