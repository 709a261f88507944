/*
 * Builds the table of simulated device profiles once and looks entries up in it. buildProfiles
 * fills a list in listing order: eighteen entries, sixteen models then "generic" and "silent".
 * Each entry starts from a default Profile and sets only the fields where that model differs.
 * profiles() keeps the list in a function-local static, so every caller shares the one copy built
 * on first use. findProfile walks that list and hands back a pointer into it.
 */
#include "profiles.h"

namespace qpsim {

namespace {

// Turns Latin-1 literals into a QStringList, one entry per literal. Each entry is one information
// frame of a reply, so L({"WAVECOM MODEM", " MULTIBAND  900E  1800 "}) gives two frames, while one
// literal with embedded CR LF gives a single frame of several lines.
QStringList L(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* s : items) out << QString::fromLatin1(s);
    return out;
}

QList<Profile> buildProfiles()
{
    QList<Profile> list;
    // One Profile is reused for every model and reset to defaults before each one. Without the
    // reset, a field set for the previous model (say hasBattery = false or siemensCommands) would
    // leak into the next model's entry.
    Profile p;

    // Nokia phones answer ATI with the maker and ATI3 with the model.
    p = Profile{};
    p.name = "nokia-6230i";
    p.driver = "qpgsm_Nokia6230i";
    p.description = "Nokia 6230i phone";
    p.cgmi = L({"Nokia"});
    p.cgmm = L({"Nokia 6230i"});
    // A single +CGMR frame that holds four lines joined by CR LF, not four frames.
    p.cgmr = L({"V 03.80\r\n22-11-05\r\nRM-72\r\n(c) NMP."});
    // Keys are the n of ATI<n>. ATI2 is absent here, so it answers only OK.
    p.ati = {{0, L({"Nokia"})}, {1, L({"V 03.80"})}, {3, L({"Nokia 6230i"})}, {4, L({"Nokia"})}};
    p.meCapacity = 150;
    p.splitDateCallLists = true;
    list << p;

    p = Profile{};
    p.name = "nokia-7110";
    p.driver = "qpgsm_Nokia7110";
    p.description = "Nokia 7110 phone";
    p.cgmi = L({"Nokia Mobile Phones"});
    p.cgmm = L({"NSE-5"});
    p.cgmr = L({"V 05.01"});
    p.ati = {{0, L({"Nokia Mobile Phones"})}, {1, L({"V 05.01"})}, {3, L({"NSE-5"})}};
    p.defaultCharset = "PCCP437";
    p.splitDateCallLists = true;
    list << p;

    p = Profile{};
    p.name = "nokia-6120";
    p.driver = "qpgsm_Nokia6120";
    p.description = "Nokia 6120 classic phone";
    p.cgmi = L({"Nokia"});
    p.cgmm = L({"Nokia 6120c"});
    p.cgmr = L({"V 04.11"});
    p.ati = {{0, L({"Nokia"})}, {1, L({"V 04.11"})}, {3, L({"Nokia 6120"})}};
    p.splitDateCallLists = true;
    list << p;

    p = Profile{};
    p.name = "nokia-5310";
    p.driver = "qpgsm_Nokia5310";
    p.description = "Nokia 5310 XpressMusic phone";
    p.cgmi = L({"Nokia"});
    p.cgmm = L({"Nokia 5310 XpressMusic"});
    p.cgmr = L({"V 09.42"});
    p.ati = {{0, L({"Nokia"})}, {1, L({"V 09.42"})}, {3, L({"Nokia 5310 XpressMusic"})}};
    p.splitDateCallLists = true;
    list << p;

    p = Profile{};
    p.name = "nokia-cs10";
    p.driver = "qpgsm_NokiaCS10";
    p.description = "Nokia Internet Stick CS-10";
    p.cgmi = L({"Nokia"});
    p.cgmm = L({"Nokia Internet Stick CS-10"});
    p.cgmr = L({"11.608.09.01.558"});
    // All identity text sits in one ATI0 frame of five lines. Every other ATI<n> of this profile
    // answers only OK.
    p.ati = {{0, L({"Manufacturer: Nokia\r\nModel: Nokia Internet Stick CS-10\r\nRevision: 11.608.09.01.558\r\n"
                    "IMEI: 351234567890123\r\n+GCAP: +CGSM,+DS,+ES"})}};
    p.splitDateCallLists = true;
    list << p;

    p = Profile{};
    p.name = "samsung-c120";
    p.driver = "qpgsm_Samsung_SGH_C120";
    p.description = "Samsung SGH-C120 phone";
    p.cgmi = L({"Samsung"});
    p.cgmm = L({"SGH-C120"});
    p.cgmr = L({"C120XEGA1"});
    p.ati = {{0, L({"SGH-C120"})}, {3, L({"SGH-C120"})}};
    // Copies phoneBooks as it stands at this point. This profile never sets phoneBooks, so the
    // copy is the six defaults SM, ME, DC, RC, MC and FD.
    p.ucs2NumberBooks = p.phoneBooks;
    p.datedBooks = L({"DC", "RC", "MC"});
    list << p;

    // Sony Ericsson phones answer +CGMM with a product number, ATI with the model.
    p = Profile{};
    p.name = "se-t630";
    p.driver = "qpgsm_SET630";
    p.description = "Sony Ericsson T630 phone";
    p.cgmi = L({"Sony Ericsson"});
    p.cgmm = L({"AAB-1022041-BV"});
    p.cgmr = L({"R7A011     prgCXC125582_EU_1_TE"});
    p.ati = {{0, L({"T630-T628"})}, {1, L({"R7A011"})}, {3, L({"T630-T628"})}};
    p.ucs2NumberBooks = p.phoneBooks;
    p.datedBooks = L({"DC", "RC", "MC"});
    p.smsMemories = L({"ME", "SM", "MT"});
    list << p;

    p = Profile{};
    p.name = "siemens-a65";
    p.driver = "qpgsm_Siemens_A65";
    p.description = "Siemens A65 phone";
    p.cgmi = L({"SIEMENS"});
    p.cgmm = L({"A65"});
    p.cgmr = L({"50"});
    // The whole ATI0 reply is one frame of three lines.
    p.ati = {{0, L({"SIEMENS\r\nA65\r\nREVISION 50"})}};
    p.siemensCommands = true;
    p.phoneBooks = L({"ME", "SM", "LD", "RC", "MC", "ON", "FD"});
    // The copy comes after the phoneBooks assignment above, so it covers the seven Siemens
    // memories. Taken before that assignment, it would hold the six defaults instead.
    p.ucs2NumberBooks = p.phoneBooks;
    p.datedBooks = L({"LD", "RC", "MC"});
    p.defaultCharset = "GSM";
    list << p;

    p = Profile{};
    p.name = "siemens-mc35i";
    p.driver = "qpgsm_Siemens_MC35i";
    p.description = "Siemens MC35i terminal";
    p.cgmi = L({"SIEMENS"});
    p.cgmm = L({"MC35i"});
    p.cgmr = L({"REVISION 02.00"});
    p.ati = {{0, L({"SIEMENS\r\nMC35i\r\nREVISION 02.00"})}};
    p.siemensCommands = true;
    p.hasBattery = false;
    p.phoneBooks = L({"ME", "SM", "LD", "RC", "MC", "ON", "FD"});
    // Unlike siemens-a65, only the call lists and ON follow +CSCS for their numbers. ME, SM and FD
    // numbers stay plain.
    p.ucs2NumberBooks = L({"LD", "RC", "MC", "ON"});
    p.datedBooks = L({"LD", "RC", "MC"});
    p.defaultCharset = "GSM";
    list << p;

    // Wavecom modules: the +CPIN? reply comes in two writes, the state line first.
    p = Profile{};
    p.name = "wavecom-modem";
    p.driver = "qpgsm_Wavecom_MULTIBAND_900E";
    p.description = "Wavecom MULTIBAND 900E modem";
    p.cgmi = L({"WAVECOM MODEM"});
    // The leading, trailing and doubled spaces are part of the reply text and are written as they
    // stand. ATI0 repeats the same string as its second frame.
    p.cgmm = L({" MULTIBAND  900E  1800 "});
    p.cgmr = L({"651b09gg.Q2406A 1266500 070303 17:06"});
    p.ati = {{0, L({"WAVECOM MODEM", " MULTIBAND  900E  1800 "})}, {3, L({"651b09gg.Q2406A 1266500 070303 17:06"})}};
    p.pinReplySplit = true;
    p.hasBattery = false;
    p.smsMemories = L({"SM", "BM", "SR"});
    p.phoneBooks = L({"ME", "SM", "LD", "RC", "MC", "ON", "FD"});
    p.simUcs2Names = true;
    // Replaces the default +CNMI=? range list. Profiles that leave cnmiTest unset keep the one in
    // Profile.
    p.cnmiTest = "+CNMI: (0-3),(0-3),(0-3),(0,2),(0,1)";
    p.defaultCharset = "GSM";
    list << p;

    p = Profile{};
    p.name = "wavecom-wcpu";
    p.driver = "qpgsm_Wavecom_Wireless_CPU";
    p.description = "Wavecom Wireless CPU Q2687";
    p.cgmi = L({"WAVECOM WIRELESS CPU"});
    p.cgmm = L({"MULTIBAND  G850  1900"});
    p.cgmr = L({"R7.46.0.201108091301.FXT009 2130616 080911 13:01"});
    // Two ATI0 frames (maker, then model), and ATI3 gives the +CGMR text.
    p.ati = {{0, L({"WAVECOM WIRELESS CPU", "MULTIBAND  G850  1900"})},
             {3, L({"R7.46.0.201108091301.FXT009 2130616 080911 13:01"})}};
    p.pinReplySplit = true;
    p.hasBattery = false;
    p.wavecomCommands = true;
    p.smsMemories = L({"SM", "BM", "SR"});
    p.phoneBooks = L({"ME", "SM", "LD", "RC", "MC", "ON", "FD"});
    p.simUcs2Names = true;
    p.cnmiTest = "+CNMI: (0-3),(0-3),(0-3),(0,2),(0,1)";
    p.defaultCharset = "GSM";
    list << p;

    p = Profile{};
    p.name = "benq-m22";
    p.driver = "qpgsm_BenQ_M22";
    p.description = "BenQ M22 module";
    p.cgmi = L({"BenQ"});
    p.cgmm = L({"M22"});
    p.cgmr = L({"V2.01"});
    p.ati = {{0, L({"BenQ M22"})}, {3, L({"M22"})}};
    p.phoneBooks = L({"EN", "SM", "DC", "RC", "MC", "FD", "LD", "ON"});
    p.cnmiTest = "+CNMI: (0-2),(0-3),(0,2),(0,1),(0,1)";
    list << p;

    // Huawei sticks announce ^BOOT and ^RSSI on their own until AT^CURC=0.
    p = Profile{};
    p.name = "huawei-e220";
    p.driver = "qpgsm_Huawei_E220";
    p.description = "Huawei E220 USB stick";
    p.cgmi = L({"huawei"});
    p.cgmm = L({"E220"});
    p.cgmr = L({"11.117.09.04.00"});
    p.ati = {{0, L({"Manufacturer: huawei\r\nModel: E220\r\nRevision: 11.117.09.04.00\r\nIMEI: 351234567890123\r\n"
                    "+GCAP: +CGSM,+DS,+ES"})}};
    // Together with the profile's other defaults, this is the one model that sends ^BOOT/^RSSI
    // notices.
    p.bootNotices = true;
    p.hasBattery = false;
    p.smsMemories = L({"SM", "ME"});
    p.phoneBooks = L({"SM", "DC", "LD", "FD", "MC", "ON", "EN"});
    // The phone-book list leaves out ME and RC, and the dated lists use LD, FD and MC rather than
    // RC.
    p.ucs2NumberBooks = L({"DC", "LD", "FD", "MC", "ON"});
    p.datedBooks = L({"LD", "FD", "MC"});
    p.cnmiTest = "+CNMI: (0,1,2),(0,1,2,3),(0,2),(0,1,2),(0,1)";
    list << p;

    p = Profile{};
    p.name = "simcom-sim340";
    p.driver = "qpgsm_Simcom_SIM340";
    p.description = "SIMCom SIM340 module";
    p.cgmi = L({"SIMCOM_Ltd"});
    p.cgmm = L({"SIMCOM_SIM340"});
    p.cgmr = L({"Revision:1008B03SIM340"});
    p.ati = {{0, L({"SIM340 R08"})}, {3, L({"SIMCOM_SIM340"})}};
    p.smsMemories = L({"SM", "ME", "MT"});
    p.phoneBooks = L({"SM", "DC", "LD", "FD", "MC", "ON", "RC"});
    p.ucs2NumberBooks = L({"LD", "FD", "MC", "ON"});
    p.datedBooks = L({"LD", "FD", "MC"});
    p.cnmiTest = "+CNMI: (0-3),(0-3),(0-3),(0,1),(0,1)";
    list << p;

    p = Profile{};
    p.name = "itegno-iwow";
    p.driver = "qpgsm_iTegno_iWOW";
    p.description = "iTegno (iWOW) TR-800 modem";
    p.cgmi = L({"iWOW"});
    p.cgmm = L({"TR-800"});
    p.cgmr = L({"TR-800 V1.6"});
    p.ati = {{0, L({"iWOW TR-800"})}, {3, L({"TR-800"})}};
    // Only SIM message memory is offered, where the default also lists ME and MT.
    p.smsMemories = L({"SM"});
    p.phoneBooks = L({"EN", "SM", "DC", "RC", "MC", "FD", "LD", "ON"});
    list << p;

    p = Profile{};
    p.name = "novatel-mc950d";
    p.driver = "qpgsm_Novatel_Ovation_MC950";
    p.description = "Novatel Ovation MC950D card";
    p.cgmi = L({"Novatel Wireless Incorporated"});
    p.cgmm = L({"Ovation MC950D Card"});
    p.cgmr = L({"8.1.0.0-00 [2008-04-01 12:00:00]"});
    p.ati = {{0, L({"Manufacturer: Novatel Wireless Incorporated\r\nModel: Ovation MC950D Card\r\n"
                    "Revision: 8.1.0.0-00\r\nIMEI: 351234567890123\r\n+GCAP: +CGSM,+DS,+ES"})}};
    p.smsMemories = L({"SM", "ME"});
    p.phoneBooks = L({"SM", "DC", "FD", "LD", "ON"});
    list << p;

    // A plain TS 27.007 modem that none of the built-in drivers claims.
    p = Profile{};
    p.name = "generic";
    // With an empty driver, findProfile can match this profile only by its name.
    p.driver = QString();
    p.description = "generic TS 27.007 GSM modem";
    p.cgmi = L({"QUELLPOST"});
    p.cgmm = L({"VIRTUAL GSM MODEM"});
    p.cgmr = L({"1.0"});
    p.ati = {{0, L({"QUELLPOST VIRTUAL GSM MODEM"})}, {1, L({"1.0"})}, {3, L({"VIRTUAL GSM MODEM"})}};
    list << p;

    p = Profile{};
    p.name = "silent";
    p.driver = QString();
    p.description = "a device that never answers";
    // Only name, description and silent are set. The identity lists stay empty and ati has no
    // entries.
    p.silent = true;
    list << p;

    return list;
}

}  // namespace

// The static is built by buildProfiles on the first call. C++ guarantees this runs once even if
// threads call at the same moment. The reference stays valid for the life of the program.
const QList<Profile>& profiles()
{
    static const QList<Profile> list = buildProfiles();
    return list;
}

const Profile* findProfile(const QString& name)
{
    // Linear search in listing order, where the first match wins. A name is compared with both the
    // profile name and the driver text, ignoring case, so "QPGSM_HUAWEI_E220" finds huawei-e220.
    // The isEmpty guard stops an empty request from matching generic or silent through their empty
    // driver.
    for (const auto& p : profiles())
        if (p.name.compare(name, Qt::CaseInsensitive) == 0 ||
            (!p.driver.isEmpty() && p.driver.compare(name, Qt::CaseInsensitive) == 0))
            return &p;
    // The returned pointer refers into the static list and stays valid. nullptr means no name or
    // driver text matched, which includes an empty request.
    return nullptr;
}

}  // namespace qpsim
