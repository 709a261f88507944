// Device profiles of the virtual modem: how each model answers the identity queries and
// which of its habits the simulator reproduces.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace qpsim {

struct Profile {
    QString name;    // --profile name
    QString driver;  // built-in driver text this device is detected by (empty: none)
    QString description;
    bool silent = false;  // never answers anything

    // Identity replies. Each entry of a list is one information frame (CR LF text CR LF);
    // a frame may itself hold several lines joined by CR LF.
    QStringList cgmi, cgmm, cgmr;
    QString imei = QStringLiteral("351234567890123");
    QString imsi = QStringLiteral("250991234567890");
    QMap<int, QStringList> ati;  // ATI<n>; missing entries answer only OK

    // Habits.
    bool pinReplySplit = false;    // +CPIN? reply written up to the CR after the state, OK later
    bool bootNotices = false;      // periodic ^BOOT/^RSSI lines until AT^CURC=0
    bool hasBattery = true;        // +CBC supported
    bool simUcs2Names = false;     // a name outside the character set is shown in the SIM's 80 + UCS2 hex form
    bool siemensCommands = false;  // ^SIND
    bool wavecomCommands = false;  // +WHCNF, +WBHV
    QStringList smsMemories = {QStringLiteral("SM"), QStringLiteral("ME"), QStringLiteral("MT")};
    int simCapacity = 30;
    int meCapacity = 100;
    // Phone-book memories (+CPBS), in the order +CPBS=? lists them. What each holds comes from its name
    // (TS 27.007 8.11): SM the SIM's, ME/EN the phone's own and emergency numbers, DC/LD dialled, RC
    // received and MC missed calls, FD fixed dialling (full), ON own numbers.
    QStringList phoneBooks = {QStringLiteral("SM"), QStringLiteral("ME"), QStringLiteral("DC"),
                              QStringLiteral("RC"), QStringLiteral("MC"), QStringLiteral("FD")};
    // Memories whose +CPBR numbers follow +CSCS as the names do (UCS2 hex while UCS2 is selected).
    QStringList ucs2NumberBooks;
    // Call lists written "<index>,,<number>,<type>,<name>,<date>": an empty field before the number and
    // the call's date and time as one field "yyyy/MM/dd,HH:mm" (in +CSCS like the texts).
    QStringList datedBooks;
    // Call lists that end with the date and the time as two fields "yy/MM/dd","HH:mm:ss" (Nokia).
    bool splitDateCallLists = false;
    QString cnmiTest = QStringLiteral("+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)");
    QString defaultCharset = QStringLiteral("IRA");
};

// Every profile, in listing order: the sixteen models in catalogue order, then "generic"
// and "silent".
const QList<Profile>& profiles();

// Finds a profile by its name or by its driver text name, without regard to case.
const Profile* findProfile(const QString& name);

}  // namespace qpsim
