// The built-in driver set: catalogue, embedded texts, counts, reply order and the matcher on transcripts.
#include "at/atdriver.h"
#include "drivers/builtindrivers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace qp;
namespace fs = std::filesystem;

namespace {

// Narrows text for failure messages and comparisons. Code units above 255 come out as '?'.
std::string Ansi(std::u16string_view s) { return UnicodeToAnsi(s); }

using Hits = std::vector<std::pair<size_t, int32_t>>;

// Feeds bytes in chunks of the given size (0 = all at once); the matcher keeps its state between chunks.
Hits FeedChunks(TqpCustomATDriver& d, std::string_view bytes, size_t chunk)
{
    // Each hit records the absolute offset of the byte that completed a pattern, and that
    // pattern's index.
    Hits hits;
    // Chunk 0 means one piece. With empty input the loop below does not run at all, so a zero step
    // never repeats.
    if (chunk == 0) chunk = bytes.size();
    for (size_t start = 0; start < bytes.size(); start += chunk) {
        std::string_view part = bytes.substr(start, chunk);
        for (size_t i = 0; i < part.size(); ++i) {
            // Bytes reach the matcher one at a time in every case. The chunk size only changes how
            // the outer loop slices the input, and start rebases the offsets.
            int32_t r = d.IsResponse(static_cast<uint8_t>(part[i]));
            if (r >= 0) hits.emplace_back(start + i, r);
        }
    }
    return hits;
}

Hits ReferenceFeed(const TqpCustomATDriver& d, std::string_view bytes)
{
    // The patterns are copies, so the driver's own matching state is left untouched and the result
    // is an independent reference.
    std::vector<TCommEventNew> pats;
    for (int32_t i = 0; i < d.ResponseCount(); ++i) pats.push_back(d.Responses(i));
    Hits hits;
    // For each byte the patterns are tried in list order. The first to complete wins, later ones
    // are not fed that byte, and every copy is reset. Earlier list positions therefore take
    // precedence, which is what MoveResponses relies on in the tables below.
    for (size_t k = 0; k < bytes.size(); ++k)
        for (size_t i = 0; i < pats.size(); ++i)
            if (pats[i].IsEvent(static_cast<uint8_t>(bytes[k]))) {
                for (auto& p : pats) p.Reset();
                hits.emplace_back(k, static_cast<int32_t>(i));
                break;
            }
    return hits;
}

int32_t IndexOf(std::string_view name)
{
    // A linear search by exact, case-sensitive name. A name not in the catalogue gives -1, which
    // makes CreateBuiltinDriver throw out_of_range in the tables below.
    auto cat = drivers::Catalogue();
    for (size_t i = 0; i < cat.size(); ++i)
        if (cat[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// The row of a table of expectations for a catalogue driver, or nullptr. The tables that hold a row for
// every driver are walked in catalogue order and look their row up here, so a driver added to the
// catalogue without its row fails them instead of going unchecked.
template <typename Rows>
auto RowFor(const Rows& rows, std::string_view name) -> decltype(&*std::begin(rows))
{
    // Returns the first row whose name matches exactly.
    for (const auto& r : rows)
        if (std::string_view(r.name) == name) return &r;
    return nullptr;
}

std::string Upper(std::string_view s)
{
    std::string r(s);
    // The cast to unsigned char keeps bytes above 127 out of the negative range that std::toupper
    // does not accept.
    for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace

TEST(BuiltinDrivers, CatalogueInRegistrationOrder)
{
    const std::vector<std::pair<std::string, std::u16string>> expected = {
        {"qpgsm_Nokia6230i", u"Nokia 6230i"},
        {"qpgsm_Nokia7110", u"Nokia 7110"},
        {"qpgsm_Nokia6120", u"Nokia 6120"},
        {"qpgsm_Nokia5310", u"Nokia 5310"},
        {"qpgsm_NokiaCS10", u"Nokia CS-10"},
        {"qpgsm_Samsung_SGH_C120", u"Samsung SGH-C120"},
        {"qpgsm_SET630", u"Sony Ericsson T630"},
        {"qpgsm_Siemens_A65", u"Siemens A65"},
        {"qpgsm_Siemens_MC35i", u"Siemens M35i[t]"},
        {"qpgsm_Wavecom_MULTIBAND_900E", u"Wavecom Modem"},
        {"qpgsm_Wavecom_Wireless_CPU", u"Wavecom Wireless CPU"},
        {"qpgsm_BenQ_M22", u"BenQ M2x"},
        {"qpgsm_Huawei_E220", u"Huawei E220"},
        {"qpgsm_Simcom_SIM340", u"Simcom SIM340"},
        {"qpgsm_iTegno_iWOW", u"iTegno (iWOW)"},
        {"qpgsm_Novatel_Ovation_MC950", u"Novatel Ovation MC950D"},
    };
    auto cat = drivers::Catalogue();
    // The catalogue must hold exactly these sixteen entries in this order. Each name must also
    // find its embedded text, and each built driver must report the catalogue caption.
    ASSERT_EQ(cat.size(), expected.size());
    for (size_t i = 0; i < cat.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(cat[i].name, expected[i].first);
        EXPECT_EQ(cat[i].caption, expected[i].second);
        EXPECT_TRUE(drivers::TextByName(cat[i].name).has_value());
        auto d = drivers::CreateBuiltinDriver(static_cast<int32_t>(i));
        EXPECT_EQ(d->Caption(), expected[i].second);
    }
    // Lookup ignores case and accepts either the caption or the text name. "wavecom modem" finds
    // caption Wavecom Modem at 9, and "QPGSM_BENQ_M22" finds name qpgsm_BenQ_M22 at 11.
    EXPECT_EQ(drivers::CatalogueIndexOf(u"wavecom modem"), 9);
    EXPECT_EQ(drivers::CatalogueIndexOf(u"QPGSM_BENQ_M22"), 11);
    EXPECT_EQ(drivers::CatalogueIndexOf(u"qpgsm_GSM_Common"), -1) << "shared texts are not in the catalogue";
    // With 16 entries, index 16 is one past the end. A name that is no catalogue entry throws as
    // well.
    EXPECT_THROW(drivers::CreateBuiltinDriver(16), std::out_of_range);
    EXPECT_THROW(drivers::CreateBuiltinDriver(-1), std::out_of_range);
    EXPECT_THROW(drivers::CreateBuiltinDriver(u"no_such_text"), std::out_of_range);
}

// The catalogue against the folder it is built from: every .inf file of drivers/ is embedded, and every
// embedded text but the four shared ones is a model driver of the catalogue, once. A driver text added to
// the folder cannot stay out of the catalogue, nor out of the tests that walk it.
TEST(BuiltinDrivers, CatalogueIsEveryModelTextOfTheDriverFolder)
{
    std::set<std::string> files;
    // QP_DRIVERS_DIR names the source folder. File stems are upper-cased because the embedded text
    // names are stored in capitals.
    for (const auto& entry : fs::directory_iterator(fs::path(QP_DRIVERS_DIR)))
        if (entry.path().extension() == ".inf") files.insert(Upper(entry.path().stem().string()));
    const auto names = drivers::TextNames();
    // Embedded text names and .inf files must correspond one to one.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), files);

    const std::set<std::string> shared = {"QPGSM_AT_RESPONSES", "QPGSM_GSM_DIAGNOSTIC", "QPGSM_GSM_COMMON",
                                          "QPGSM_GSM_PIN"};
    std::set<std::string> models;
    // The models are the files minus the four shared texts.
    for (const std::string& f : files)
        if (!shared.count(f)) models.insert(f);
    std::set<std::string> catalogue;
    for (const auto& entry : drivers::Catalogue()) catalogue.insert(Upper(entry.name));
    // A duplicate name collapses in the set, so a set smaller than the catalogue means some text
    // appears twice.
    EXPECT_EQ(catalogue.size(), drivers::Catalogue().size()) << "a text twice in the catalogue";
    EXPECT_EQ(catalogue, models);
    // Each name and each caption selects its own entry.
    for (size_t i = 0; i < drivers::Catalogue().size(); ++i) {
        const auto& entry = drivers::Catalogue()[i];
        SCOPED_TRACE(entry.name);
        // The widened name and the caption must both find the entry's own index. Lookup returns
        // one index only, so two entries sharing a name or a caption, ignoring case, would fail
        // here.
        EXPECT_EQ(drivers::CatalogueIndexOf(AnsiToUnicode(entry.name)), static_cast<int32_t>(i));
        EXPECT_EQ(drivers::CatalogueIndexOf(entry.caption), static_cast<int32_t>(i));
    }
}

TEST(BuiltinDrivers, TwentyTextsFoundByNameWithoutCase)
{
    auto names = drivers::TextNames();
    // Sixteen model texts plus the four shared ones.
    EXPECT_EQ(names.size(), 20u);
    for (auto n : names) EXPECT_EQ(n, Ansi(AnsiToUnicode(n))) << "stored in capitals: " << n;
    std::set<std::string_view> set(names.begin(), names.end());
    for (const char* shared : {"QPGSM_AT_RESPONSES", "QPGSM_GSM_DIAGNOSTIC", "QPGSM_GSM_COMMON", "QPGSM_GSM_PIN"})
        EXPECT_TRUE(set.count(shared)) << shared;
    // Lookup ignores case in both the narrow and the UTF-16 overload, but it needs the whole name:
    // a prefix or an empty name finds nothing.
    EXPECT_TRUE(drivers::TextByName("qpgsm_gsm_common").has_value());
    EXPECT_TRUE(drivers::TextByName(u"QPGSM_Nokia6230I").has_value());
    EXPECT_FALSE(drivers::TextByName("qpgsm_gsm_commo").has_value());
    EXPECT_FALSE(drivers::TextByName("").has_value());
    auto text = *drivers::TextByName("qpgsm_AT_responses");
    // Embedded texts hold no NUL byte. The HKR line below shows they keep their CR LF line ends
    // and column layout.
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
    EXPECT_NE(text.find("HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00, 00,00,00,00, 00,00,00,00\r\n"),
              std::string_view::npos)
        << "INF column layout, CR LF line ends";
}

// Counts of every model driver once added: shared entries (R 9 replies; D 38 steps; C 24 steps; P 2 steps
// and 7 replies) plus the model's own lines.
TEST(BuiltinDrivers, CountsOfEveryDriver)
{
    // Per driver: the number of reply patterns, operation steps and setting rows after loading,
    // with includes resolved.
    struct Row {
        const char* name;
        int32_t responses, commands, settings;
    };
    const Row rows[] = {
        {"qpgsm_Nokia6230i", 32, 88, 11},
        {"qpgsm_Nokia7110", 26, 87, 11},
        {"qpgsm_Nokia6120", 24, 70, 0},
        {"qpgsm_Nokia5310", 23, 82, 9},
        {"qpgsm_NokiaCS10", 32, 87, 11},
        {"qpgsm_Samsung_SGH_C120", 25, 87, 11},
        {"qpgsm_SET630", 29, 87, 11},
        {"qpgsm_Siemens_A65", 26, 90, 15},
        {"qpgsm_Siemens_MC35i", 31, 90, 14},
        {"qpgsm_Wavecom_MULTIBAND_900E", 27, 87, 11},
        {"qpgsm_Wavecom_Wireless_CPU", 28, 90, 11},
        {"qpgsm_BenQ_M22", 32, 89, 13},
        {"qpgsm_Huawei_E220", 28, 87, 9},
        {"qpgsm_Simcom_SIM340", 30, 90, 9},
        {"qpgsm_iTegno_iWOW", 30, 88, 13},
        {"qpgsm_Novatel_Ovation_MC950", 30, 88, 11},
    };
    // The table must have exactly one row per catalogue entry, and RowFor fails any driver that
    // lacks its row.
    ASSERT_EQ(std::size(rows), drivers::Catalogue().size());
    for (size_t index = 0; index < drivers::Catalogue().size(); ++index) {
        SCOPED_TRACE(drivers::Catalogue()[index].name);
        const Row* row = RowFor(rows, drivers::Catalogue()[index].name);
        ASSERT_NE(row, nullptr) << "no counts for this driver";
        const Row& r = *row;
        auto d = drivers::CreateBuiltinDriver(static_cast<int32_t>(index));
        // For the Nokia 6230i, the reply-order test shows all four shared texts included. Its 88
        // steps minus 38 + 24 + 2 shared leave 24 of its own, and its 32 replies minus 9 + 7
        // shared leave 16.
        EXPECT_EQ(d->ResponseCount(), r.responses);
        EXPECT_EQ(d->CommandCount(), r.commands);
        EXPECT_EQ(d->SettingCount(), r.settings);
        // The failure message is evaluated only when the expectation fails, so front() is reached
        // only on a non-empty list.
        EXPECT_TRUE(d->SkippedLines().empty()) << Ansi(d->SkippedLines().front().text);
    }
}

// Steps of an operation are numbered 1, 2, 3, ... without gaps (the processor stops at the first missing
// number), and no step or setting row is written twice.
TEST(BuiltinDrivers, StepsNumberedWithoutGaps)
{
    for (size_t i = 0; i < drivers::Catalogue().size(); ++i) {
        auto d = drivers::CreateBuiltinDriver(static_cast<int32_t>(i));
        SCOPED_TRACE(Ansi(d->Caption()));
        // Step numbers are collected per operation name, and insert reports false for a number
        // written twice.
        std::map<std::u16string, std::set<int32_t>> steps;
        for (int32_t c = 0; c < d->CommandCount(); ++c) {
            const auto& cmd = d->Commands(c);
            EXPECT_TRUE(steps[cmd.fName].insert(cmd.idOrder).second) << Ansi(cmd.fName) << " step " << cmd.idOrder;
        }
        for (const auto& [name, set] : steps) {
            // With distinct numbers, a smallest of 1 and a largest equal to the count means
            // exactly 1 to n. The set {1, 2, 4} fails because its largest, 4, is not its size, 3.
            EXPECT_EQ(*set.begin(), 1) << Ansi(name);
            EXPECT_EQ(*set.rbegin(), static_cast<int32_t>(set.size())) << Ansi(name);
        }
        // Setting rows are keyed by name and row number, and the pair must be unique.
        std::set<std::pair<std::u16string, int32_t>> rows;
        for (int32_t s = 0; s < d->SettingCount(); ++s)
            EXPECT_TRUE(rows.insert({d->Settings(s).fName, d->Settings(s).idOrder}).second)
                << Ansi(d->Settings(s).fName);
    }
}

TEST(BuiltinDrivers, Nokia6230iReplyOrderAfterLoading)
{
    // Name lookup ignores case here too. The built driver already has its loading reorderings
    // applied.
    auto d = drivers::CreateBuiltinDriver(u"qpgsm_nokia6230i");
    const std::string crlf = "\r\n", ok = "\r\n\r\nOK\r\n";
    // The full reply list in order, with each code tag: 0 for the OK-like finals, 101 for the
    // prompt, 109 for detection.
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {crlf + "RINGING" + crlf, 1},
        {crlf + "CONNECT" + crlf, 2},
        {crlf + "ERROR" + crlf, 3},
        {crlf + "+CPIN: PH-NET PIN" + ok, 0},
        {crlf + "+CPIN: PH-SIM PIN" + ok, 0},
        {crlf + "+CPIN: SIM PUK2" + ok, 0},
        {crlf + "+CPIN: SIM PIN2" + ok, 0},
        {crlf + "+CPIN: SIM PUK" + ok, 0},
        {crlf + "+CPIN: SIM PIN" + ok, 0},
        {crlf + "+CPIN: READY" + ok, 0},
        {crlf + "OK" + crlf, 0},
        {crlf + "NO CARRIER" + crlf, 4},
        {crlf + "NO DIALTONE" + crlf, 5},
        {crlf + "BUSY" + crlf, 6},
        {crlf + "NO ANSWER" + crlf, 7},
        {crlf + "RING" + crlf, 8},
        {crlf + ">", 101},
        {crlf + "+CMGS:", 102},
        {crlf + "+CMS ERROR:", 103},
        {crlf + "+CMTI:", 104},
        {crlf + "+CDSI:", 104},
        {crlf + "+CBSI:", 104},
        {crlf + "+CMT:", 107},
        {crlf + "+CDS:", 107},
        {crlf + "+CBS:", 107},
        {crlf + "+CLIP:", 105},
        {crlf + "+CRING:", 105},
        {crlf + "+CMGL:", 106},
        {crlf + "Nokia" + ok, 109},
        {crlf + "Nokia 6230" + ok, 109},
        {crlf + "Nokia 6230i" + ok, 109},
        {crlf + "Nokia 6100" + ok, 109},
    };
    ASSERT_EQ(d->ResponseCount(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d->Responses(static_cast<int32_t>(i)).Str(), expected[i].first);
        EXPECT_EQ(d->Responses(static_cast<int32_t>(i)).Tag, expected[i].second);
    }
    // Index 19 is +CMTI in the list above.
    EXPECT_EQ(d->Responses(19).Data, 1u) << "+CMTI carries data 1";
    // Indices 28 and 29 are the Nokia and Nokia 6230 detection replies, with order numbers 1 and 2
    // as in the DetectionReplies table.
    EXPECT_EQ(d->Responses(29).iOrder, 2);
    EXPECT_EQ(d->Responses(28).iOrder, 1);

    // Parsed plainly, before the two reorderings, the shared replies come first in include order.
    TqpCustomATDriver plain;
    // A driver built by hand needs the include resolver before its include lines can find the
    // shared texts. LoadFromString alone leaves the plain load order.
    plain.SetIncludeResolver(drivers::IncludeResolver());
    ASSERT_TRUE(plain.LoadFromString(*drivers::TextByName("qpgsm_Nokia6230i")));
    EXPECT_EQ(plain.Responses(0).Str(), crlf + "OK" + crlf);
    EXPECT_EQ(plain.Responses(9).Str(), crlf + "+CPIN: READY" + ok);
    // Steps follow include order: diagnostics at 0 to 37 (38 steps), common at 38 to 61 (24
    // steps), then PIN from 62.
    EXPECT_EQ(plain.Commands(0).fCommand, u"ATI<cr>") << "qpgsm_GSM_diagnostic step 1";
    EXPECT_EQ(plain.Commands(38).fName, u"gsmGetManufacturer") << "then qpgsm_GSM_Common";
    EXPECT_EQ(plain.Commands(62).fName, u"gsmGetPINStatus") << "then qpgsm_GSM_PIN";
    // ApplyLoadOrder performs the reorderings that CreateBuiltinDriver applies, after which both
    // reply lists agree entry by entry.
    plain.ApplyLoadOrder();
    for (int32_t i = 0; i < plain.ResponseCount(); ++i) EXPECT_EQ(plain.Responses(i).Str(), d->Responses(i).Str());
}

// Entries of the Part's tables, one row each.
TEST(BuiltinDrivers, StepsTable)
{
    // One driver step: its text, the reply code it expects and its eight data bytes. An empty {}
    // means all eight are zero.
    struct Row {
        const char* driver;
        const char16_t* op;
        int32_t step;
        const char16_t* text;
        int32_t expects;
        std::array<uint8_t, 8> data;
    };
    const Row rows[] = {
        // shared texts, as seen in the Nokia 6230i
        {"qpgsm_Nokia6230i", u"gsmSendSMSPdu", 2, u"AT+CMGS=<SMSLen><cr>", 101, {}},
        {"qpgsm_Nokia6230i", u"gsmSendSMSPdu", 3, u"<SMSPdu><#26>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmCallVoice", 1, u"ATDT<CallPhoneNumber><sem><cr>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmCallHungup", 2, u"AT+CHUP<cr>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmSMSList", 3, u"AT+CMGL=<SmsStatus><cr>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmDiagnostics", 1, u"ATI<cr>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmDiagnostics", 32, u"AT^SIND?<cr>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmDiagnostics", 38, u"AT+CNMA=?<cr>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmSetPIN", 1, u"AT+CPIN=<PIN><cr>", 0, {}},
        // Nokia 6230i's own
        {"qpgsm_Nokia6230i", u"gsmDetect", 2, u"ATI3<cr>", 109, {}},
        {"qpgsm_Nokia6230i", u"gsmGetBatteryStatus", 1, u"AT+CBC<cr>", 0, {1, 2}},
        {"qpgsm_Nokia6230i", u"gsmGetSignalStatus", 1, u"AT+CSQ<cr>", 0, {1, 31}},
        {"qpgsm_Nokia6230i", u"gsmSMSNotifyEnable", 1, u"AT+CNMI=2,1,,2<cr>", 0, {}},
        {"qpgsm_Nokia6230i", u"gsmSetSMSMem", 1, u"AT+CPMS=<q><SMSrmem><q>,<q><SMSwmem><q>,<q><SMSsmem><q><cr>", 0, {}},
        {"qpgsm_Nokia6230i",
         u"gsmPhoneBookWrite",
         3,
         u"AT+CPBW=<PhBkRecNo>,<q><PhBkPhone><q>,,<q><PhBkNameU><q><cr>",
         0,
         {}},
        {"qpgsm_Nokia6230i", u"gsmGetPhoneBookMem", 1, u"AT+CPBS?<cr>", 0, {2, 3}},
        {"qpgsm_Nokia6230i", u"gsmPhoneBookRead", 2, u"AT+CPBR=<PhBkRecNo><cr>", 0, {1, 2, 104}},
        // differences of the other drivers
        {"qpgsm_Nokia7110",
         u"gsmPhoneBookWrite",
         3,
         u"AT+CPBW=<PhBkRecNo>,<q><PhBkPhone><q>,,<q><PhBkName><q><cr>",
         0,
         {}},
        {"qpgsm_Nokia7110", u"gsmPhoneBookRead", 2, u"AT+CPBR=<PhBkRecNo><cr>", 0, {1, 2, 4}},
        {"qpgsm_Nokia7110", u"gsmSMSNotifyDirect", 1, u"AT+CNMI=2,2<cr>", 0, {}},
        {"qpgsm_NokiaCS10", u"gsmDetect", 1, u"AT+CGMM<cr>", 109, {}},
        {"qpgsm_Samsung_SGH_C120", u"gsmPhoneBookWrite", 4, u"AT+CSCS=<q>GSM<q><cr>", 0, {}},
        {"qpgsm_Samsung_SGH_C120", u"gsmGetPhoneBookMem", 1, u"AT+CPBR=?<cr>", 0, {0, 1}},
        {"qpgsm_SET630", u"gsmSMSNotifyDirect", 1, u"AT+CNMI=2,3<cr>", 0, {}},
        {"qpgsm_SET630",
         u"gsmPhoneBookWrite",
         3,
         u"AT+CPBW=<PhBkRecNo>,<q><PhBkPhoneU><q>,,<q><PhBkNameU><q><cr>",
         0,
         {}},
        {"qpgsm_SET630", u"gsmPhoneBookRead", 3, u"AT+CSCS=<q>005500540046002D0038<q><cr>", 0, {}},
        {"qpgsm_SET630", u"gsmPhoneBookRead", 2, u"AT+CPBR=<PhBkRecNo><cr>", 0, {1, 102, 104}},
        {"qpgsm_Siemens_A65", u"gsmSMSNotifyEnable", 2, u"AT+CNMI=1,1<cr>", 0, {}},
        {"qpgsm_Siemens_MC35i", u"gsmSMSNotifyDirect", 2, u"AT+CNMI=1,2,2,1<cr>", 0, {}},
        {"qpgsm_Siemens_MC35i", u"gsmSMSDirectConfirm", 1, u"AT+CNMA=0<cr>", 0, {}},
        {"qpgsm_Wavecom_MULTIBAND_900E", u"gsmDetect", 1, u"ATI0<cr>", 109, {}},
        {"qpgsm_Wavecom_MULTIBAND_900E", u"gsmSetSMSMem", 1, u"AT+CPMS=<q><SMSrmem><q>,<q><SMSwmem><q><cr>", 0, {}},
        {"qpgsm_Wavecom_MULTIBAND_900E",
         u"gsmPhoneBookWrite",
         3,
         u"AT+CPBW=<PhBkRecNo>,<q><PhBkPhone><q>,145,<q>80<PhBkNameU><q><cr>",
         0,
         {}},
        {"qpgsm_Wavecom_MULTIBAND_900E", u"gsmSMSNotifyEnable", 2, u"AT+CNMI=2,1,2,2<cr>", 0, {}},
        {"qpgsm_Wavecom_Wireless_CPU", u"gsmInit", 3, u"AT+CFUN=1<cr>", 0, {}},
        {"qpgsm_Wavecom_Wireless_CPU", u"gsmDiagnostics", 39, u"AT+WHCNF?<cr>", 0, {}},
        {"qpgsm_Wavecom_Wireless_CPU", u"gsmDiagnostics", 40, u"AT+WBHV?<cr>", 0, {}},
        {"qpgsm_BenQ_M22", u"gsmSMSDirectConfirm", 1, u"AT+CNMA<cr>", 0, {}},
        {"qpgsm_Huawei_E220", u"gsmInit", 1, u"ATZ<cr>", 0, {}},
        {"qpgsm_Huawei_E220", u"gsmInit", 4, u"AT+CSMS=0<cr>", 0, {}},
        {"qpgsm_Huawei_E220", u"gsmSMSNotifyEnable", 1, u"AT+CNMI=1,1,2,1,0<cr>", 0, {}},
        {"qpgsm_Simcom_SIM340", u"gsmSMSNotifyEnable", 1, u"AT+CSMS=1<cr>", 0, {}},
        {"qpgsm_iTegno_iWOW", u"gsmSMSNotifyDirect", 1, u"AT+CNMI=2,2,2,1<cr>", 0, {}},
        {"qpgsm_Novatel_Ovation_MC950", u"gsmPhoneBookRead", 3, u"AT+CSCS=<q>GSM<q><cr>", 0, {}},
        {"qpgsm_Novatel_Ovation_MC950", u"gsmGetPhoneBookMem", 1, u"AT+CPBS?<cr>", 0, {2, 3}},
    };
    for (const auto& r : rows) {
        // The trace names the driver, operation and step, since the same operation appears in
        // several rows.
        SCOPED_TRACE(std::string(r.driver) + " " + Ansi(r.op) + " " + std::to_string(r.step));
        auto d = drivers::CreateBuiltinDriver(IndexOf(r.driver));
        // Steps are found by operation name and step number. ASSERT_GE returns from the whole
        // test, so rows after the first missing step go unchecked.
        int32_t c = d->IndexOfCommandByName(r.op, r.step);
        ASSERT_GE(c, 0);
        EXPECT_EQ(d->Commands(c).fCommand, r.text);
        EXPECT_EQ(d->Commands(c).idExpectedReply, r.expects);
        EXPECT_EQ(d->Commands(c).Data, r.data);
    }
}

TEST(BuiltinDrivers, OperationsAbsentWhereTheModelLacksThem)
{
    struct Row {
        const char* driver;
        const char16_t* op;
    };
    const Row rows[] = {
        {"qpgsm_Nokia6120", u"gsmSMSNotifyEnable"},
        {"qpgsm_Nokia6120", u"gsmSetSMSMem"},
        {"qpgsm_Nokia6120", u"gsmGetSMSMem"},
        {"qpgsm_Nokia6120", u"gsmPhoneBookRead"},
        {"qpgsm_Nokia6120", u"gsmGetPINStatus"},
        {"qpgsm_Nokia5310", u"gsmSMSNotifyEnable"},
        {"qpgsm_Nokia5310", u"gsmSMSNotifyDirect"},
        {"qpgsm_Nokia5310", u"gsmSetPIN"},
        {"qpgsm_Nokia5310", u"gsmGetSMSMem"},
        {"qpgsm_Siemens_MC35i", u"gsmGetBatteryStatus"},
        {"qpgsm_Huawei_E220", u"gsmGetBatteryStatus"},
        {"qpgsm_Simcom_SIM340", u"gsmGetBatteryStatus"},
        {"qpgsm_Wavecom_MULTIBAND_900E", u"gsmGetBatteryStatus"},
        {"qpgsm_Nokia6230i", u"gsmSMSDirectConfirm"},
        {"qpgsm_iTegno_iWOW", u"gsmSMSDirectConfirm"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.driver) + " " + Ansi(r.op));
        auto d = drivers::CreateBuiltinDriver(IndexOf(r.driver));
        // Steps start at 1, so a missing step 1 means the operation is absent altogether.
        EXPECT_EQ(d->IndexOfCommandByName(r.op, 1), -1);
    }
}

TEST(BuiltinDrivers, SettingsTable)
{
    struct Row {
        const char* driver;
        const char16_t* name;
        // Setting rows are numbered from 0, as the MC35i row shows.
        int32_t row;
        const char16_t* value;
        std::array<uint8_t, 8> data;
    };
    const Row rows[] = {
        {"qpgsm_Nokia6230i", u"gsmSMSMemSpec", 1, u"MT", {}},
        {"qpgsm_Nokia6230i", u"gsmPhoneBookMem", 5, u"FD", {1, 2, 104}},
        {"qpgsm_Nokia5310", u"gsmSMSMemWrite", 2, u"<none>", {}},
        {"qpgsm_SET630", u"gsmSMSMemSpec", 1, u"ME", {}},
        {"qpgsm_SET630", u"gsmPhoneBookMem", 3, u"RC", {1, 103, 105, 106}},
        {"qpgsm_Siemens_A65", u"gsmSMSMemSpec", 3, u"MT", {}},
        {"qpgsm_Siemens_A65", u"gsmPhoneBookMem", 2, u"LD", {1, 103, 105, 106}},
        {"qpgsm_Siemens_MC35i", u"gsmPhoneBookMem", 0, u"ME", {1, 2, 104}},
        {"qpgsm_Wavecom_Wireless_CPU", u"gsmSMSMemRead", 3, u"SR", {}},
        {"qpgsm_Wavecom_Wireless_CPU", u"gsmPhoneBookMem", 5, u"ON", {1, 2, 4}},
        {"qpgsm_BenQ_M22", u"gsmPhoneBookMem", 7, u"ON", {1, 2, 104}},
        {"qpgsm_Huawei_E220", u"gsmPhoneBookMem", 1, u"DC", {1, 102, 104}},
        {"qpgsm_Simcom_SIM340", u"gsmPhoneBookMem", 1, u"DC", {1, 2, 104}},
        {"qpgsm_Novatel_Ovation_MC950", u"gsmPhoneBookMem", 4, u"DC", {1, 2, 104}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.driver) + " " + Ansi(r.name) + " " + std::to_string(r.row));
        auto d = drivers::CreateBuiltinDriver(IndexOf(r.driver));
        // The setting is looked up by name and row number, and its value and data must both match.
        int32_t s = d->IndexOfSettingByName(r.name, r.row);
        ASSERT_GE(s, 0);
        EXPECT_EQ(d->Settings(s).fCommand, r.value);
        EXPECT_EQ(d->Settings(s).Data, r.data);
    }
}

// The detection replies (code 109) of every driver, in list order, with their order number.
TEST(BuiltinDrivers, DetectionReplies)
{
    // Most detection patterns are the model text on its own line, followed by an empty line and
    // OK. The two Wavecom drivers' patterns end at the CR LF after the text.
    auto wrap = [](const char* t) { return "\r\n" + std::string(t) + "\r\n\r\nOK\r\n"; };
    const std::map<std::string, std::vector<std::pair<std::string, int32_t>>> expected = {
        {"qpgsm_Nokia6230i",
         {{wrap("Nokia"), 1}, {wrap("Nokia 6230"), 2}, {wrap("Nokia 6230i"), 2}, {wrap("Nokia 6100"), 2}}},
        {"qpgsm_Nokia7110", {{wrap("Nokia Mobile Phones"), 1}, {wrap("NSE-5"), 2}}},
        {"qpgsm_Nokia6120", {{wrap("Nokia"), 1}, {wrap("Nokia 6120"), 2}, {wrap("Nokia E71"), 2}}},
        {"qpgsm_Nokia5310", {{wrap("Nokia"), 1}, {wrap("Nokia 5310 XpressMusic"), 2}}},
        {"qpgsm_NokiaCS10",
         {{wrap("Nokia Internet Stick CS-10"), 1},
          {wrap("Nokia Internet Stick CS-12"), 1},
          {wrap("Nokia Internet Stick CS-15"), 1},
          {wrap("Nokia Internet Stick CS-18"), 1}}},
        {"qpgsm_Samsung_SGH_C120", {{wrap("Samsung"), 1}}},
        {"qpgsm_SET630",
         {{wrap("T630-T628"), 1},
          {wrap("Sony Ericsson W810"), 1},
          {wrap("Sony Ericsson K750"), 1},
          {wrap("Sony Ericsson K618"), 1},
          {wrap("Sony Ericsson K660"), 1}}},
        {"qpgsm_Siemens_A65", {{wrap("SIEMENS"), 1}, {wrap("A65"), 2}}},
        {"qpgsm_Siemens_MC35i", {{wrap("SIEMENS"), 1}, {wrap("MC35i"), 2}, {wrap("TC35i"), 2}, {wrap("MC75"), 2}}},
        {"qpgsm_Wavecom_MULTIBAND_900E", {{"WAVECOM MODEM\r\n", 1}}},
        {"qpgsm_Wavecom_Wireless_CPU", {{"WAVECOM WIRELESS CPU\r\n", 1}, {"Sierra Wireless\r\n", 1}}},
        {"qpgsm_BenQ_M22", {{wrap("BenQ"), 1}, {wrap("M22"), 2}, {wrap("M23"), 2}, {wrap("M23G"), 2}}},
        {"qpgsm_Huawei_E220", {{wrap("huawei"), 1}, {wrap("+GMI: HUAWEI TECHNOLOGIES CO., LTD"), 1}}},
        {"qpgsm_Simcom_SIM340",
         {{wrap("SIMCOM_Ltd"), 1},
          {wrap("SIMCOM Ltd"), 1},
          {wrap("SIMCOM_SIM340"), 2},
          {wrap("SIMCOM SIM340"), 2},
          {wrap("SIMCOM_SIM300"), 2},
          {wrap("SIMCOM SIM300"), 2}}},
        {"qpgsm_iTegno_iWOW", {{wrap("iWOW"), 1}, {wrap("TR-800"), 2}}},
        {"qpgsm_Novatel_Ovation_MC950", {{wrap("Novatel Wireless Incorporated"), 1}, {wrap("Ovation MC950D Card"), 2}}},
    };
    // This is an EXPECT, so a size mismatch still lets every present driver be compared. A driver
    // without an entry then fails its own ASSERT below.
    EXPECT_EQ(expected.size(), drivers::Catalogue().size());
    for (size_t index = 0; index < drivers::Catalogue().size(); ++index) {
        const std::string name(drivers::Catalogue()[index].name);
        SCOPED_TRACE(name);
        const auto row = expected.find(name);
        ASSERT_NE(row, expected.end()) << "no detection replies for this driver";
        const auto& replies = row->second;
        auto d = drivers::CreateBuiltinDriver(static_cast<int32_t>(index));
        std::vector<std::pair<std::string, int32_t>> got;
        for (int32_t i = 0; i < d->ResponseCount(); ++i)
            if (d->Responses(i).Tag == rcDetect) got.emplace_back(d->Responses(i).Str(), d->Responses(i).iOrder);
        EXPECT_EQ(got, replies);
        // Every gsmDetect step must expect the detection code, whatever its step number.
        for (int32_t c = 0; c < d->CommandCount(); ++c) {
            if (d->Commands(c).fName == u"gsmDetect") {
                EXPECT_EQ(d->Commands(c).idExpectedReply, rcDetect);
            }
        }
    }
}

TEST(BuiltinDrivers, NotificationRepliesTable)
{
    // code/data of each notice pattern; absent patterns are not listed.
    struct Row {
        const char* driver;
        std::map<std::string, std::pair<int32_t, uint32_t>> notices;
    };
    // Code and data of each notice for the drivers that define all eight. The other rows list only
    // the patterns those drivers define.
    const std::map<std::string, std::pair<int32_t, uint32_t>> full = {
        {"+CMTI:", {104, 1}}, {"+CDSI:", {104, 1}}, {"+CBSI:", {104, 1}}, {"+CMT:", {107, 1}},
        {"+CDS:", {107, 1}},  {"+CBS:", {107, 1}},  {"+CLIP:", {105, 0}}, {"+CRING:", {105, 0}}};
    const Row rows[] = {
        {"qpgsm_Nokia6230i", full},
        {"qpgsm_BenQ_M22", full},
        {"qpgsm_Nokia7110", {{"+CMTI:", {104, 1}}, {"+CMT:", {107, 1}}, {"+CLIP:", {105, 0}}, {"+CRING:", {105, 0}}}},
        {"qpgsm_SET630", {{"+CMTI:", {104, 0}}, {"+CMT:", {107, 1}}, {"+CLIP:", {105, 0}}, {"+CRING:", {105, 0}}}},
        {"qpgsm_Simcom_SIM340",
         {{"+CMTI:", {104, 0}}, {"+CMT:", {107, 1}}, {"+CLIP:", {105, 0}}, {"+CRING:", {105, 0}}}},
        {"qpgsm_Siemens_MC35i",
         {{"+CMTI:", {104, 0}},
          {"+CDSI:", {104, 0}},
          {"+CMT:", {107, 1}},
          {"+CDS:", {107, 1}},
          {"+CBM:", {107, 1}},
          {"+CLIP:", {105, 0}},
          {"+CRING:", {105, 0}}}},
        {"qpgsm_Huawei_E220",
         {{"+CMTI:", {104, 0}},
          {"+CDSI:", {104, 0}},
          {"+CMT:", {107, 1}},
          {"+CDS:", {107, 1}},
          {"+CLIP:", {105, 0}},
          {"+CRING:", {105, 0}}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.driver);
        auto d = drivers::CreateBuiltinDriver(IndexOf(r.driver));
        std::map<std::string, std::pair<int32_t, uint32_t>> got;
        for (int32_t i = 0; i < d->ResponseCount(); ++i) {
            const auto& e = d->Responses(i);
            // Codes 104 to 107 are kept except the list item "+CMGL:", and substr(2) drops the
            // leading CR LF so that keys read as in the table. A map makes list order irrelevant,
            // but a pattern present in the driver and missing from the row still fails.
            if (e.Tag >= 104 && e.Tag <= 107 && e.Str() != "\r\n+CMGL:") got[e.Str().substr(2)] = {e.Tag, e.Data};
        }
        EXPECT_EQ(got, r.notices);
    }
    // The list-item code belongs to the list's item line alone. Before, five drivers gave it to
    // "+CRING:" too: a call during a message list became an item with index 1, whose deletion by the
    // command reader lost a stored message.
    for (int32_t i = 0; i < int32_t(drivers::Catalogue().size()); ++i) {
        auto d = drivers::CreateBuiltinDriver(i);
        SCOPED_TRACE(i);
        for (int32_t k = 0; k < d->ResponseCount(); ++k)
            if (d->Responses(k).Tag == 106) {
                EXPECT_EQ(d->Responses(k).Str(), "\r\n+CMGL:");
            }
    }
}

// ---------------------------------------------------------------------------------------------------
// The matcher with the built-in drivers on exchanges.

TEST(BuiltinMatcher, ExchangesTable)
{
    struct Row {
        const char* name;
        const char* driver;
        int32_t expectedCode;  // -1: leave the load order as it is; else MoveResponses(code, 1) first
        std::string stream;
        std::vector<std::pair<int32_t, int32_t>> recognised;  // (code, order) of each recognised pattern
    };
    const Row rows[] = {
        {"OK", "qpgsm_Nokia6230i", -1, "AT\r\r\nOK\r\n", {{0, 1}}},
        {"signal reading", "qpgsm_Nokia6230i", -1, "\r\n+CSQ: 20,0\r\n\r\nOK\r\n", {{0, 1}}},
        {"error", "qpgsm_Nokia6230i", -1, "AT+FOO\r\r\nERROR\r\n", {{3, 1}}},
        {"PIN state completes as an OK", "qpgsm_Nokia6230i", -1, "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", {{0, 1}}},
        {"prompt, then sent report and OK",
         "qpgsm_Nokia6230i",
         101,
         "AT+CMGS=23\r\r\n> 0011000B916407281553F80000AA0AE8329BFD4697D9EC37\x1a\r\n+CMGS: 12\r\n\r\nOK\r\n",
         {{101, 1}, {102, 1}, {0, 1}}},
        {"notice in the middle of an exchange",
         "qpgsm_Nokia6230i",
         -1,
         "\r\n+CMTI: \"SM\",3\r\n\r\n+CSQ: 20,0\r\n\r\nOK\r\n",
         {{104, 1}, {0, 1}}},
        {"send error", "qpgsm_Nokia6230i", 101, "\r\n+CMS ERROR: 500\r\n", {{103, 1}}},
        {"RING and caller", "qpgsm_Nokia6230i", -1, "\r\nRING\r\n\r\n+CLIP: \"+4912345\",145\r\n", {{8, 1}, {105, 1}}},
        // Detection: with the expected code 109 moved to position 1 the model reply wins over the plain OK.
        {"detection without precedence: OK wins", "qpgsm_BenQ_M22", -1, "\r\nBenQ\r\n\r\nOK\r\n", {{0, 1}}},
        {"BenQ step 1", "qpgsm_BenQ_M22", 109, "AT+CGMI\r\r\nBenQ\r\n\r\nOK\r\n", {{109, 1}}},
        {"BenQ step 2", "qpgsm_BenQ_M22", 109, "AT+CGMM\r\r\nM22\r\n\r\nOK\r\n", {{109, 2}}},
        {"Nokia 6230i by ATI3", "qpgsm_Nokia6230i", 109, "\r\nNokia 6230i\r\n\r\nOK\r\n", {{109, 2}}},
        {"other model: plain OK", "qpgsm_Nokia6230i", 109, "\r\nNokia 3310\r\n\r\nOK\r\n", {{0, 1}}},
        {"Wavecom detection",
         "qpgsm_Wavecom_MULTIBAND_900E",
         109,
         "ATI0\r\r\nWAVECOM MODEM\r\n\r\nOK\r\n",
         {{109, 1}, {0, 1}}},
        // The Wavecom PIN reply completes at the CR after the state word, before the final OK.
        {"Wavecom PIN state", "qpgsm_Wavecom_MULTIBAND_900E", 0, "\r\n+CPIN: READY\r\n\r\nOK\r\n", {{0, 1}, {0, 1}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = drivers::CreateBuiltinDriver(IndexOf(r.driver));
        // Moving a code to position 1 gives its patterns precedence in matching, as the
        // ReferenceFeed order shows. The first BenQ rows differ only in this.
        if (r.expectedCode >= 0) d->MoveResponses(r.expectedCode, 1);
        // The reference is computed on copies, so the driver is still fresh for the chunked runs.
        const Hits reference = ReferenceFeed(*d, r.stream);
        // Chunk 0 feeds the whole stream at once, while 1, 2 and 5 split it at varying points.
        // Every split must give the reference hits.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{2}, size_t{5}}) {
            SCOPED_TRACE(chunk == 0 ? "whole" : "chunks of " + std::to_string(chunk));
            // A previous run may leave partial matches, so each chunk size starts from reset
            // state.
            d->ResponsesResetState();
            Hits hits = FeedChunks(*d, r.stream, chunk);
            EXPECT_EQ(hits, reference);
            std::vector<std::pair<int32_t, int32_t>> got;
            // Indices are turned into (code, order) pairs so the rows read by meaning, not by list
            // position.
            for (auto [at, idx] : hits) got.emplace_back(d->Responses(idx).Tag, d->Responses(idx).iOrder);
            EXPECT_EQ(got, r.recognised);
        }
    }
}

TEST(BuiltinMatcher, WavecomPinReplyEndsAtTheCr)
{
    auto d = drivers::CreateBuiltinDriver(IndexOf("qpgsm_Wavecom_MULTIBAND_900E"));
    // OK is given precedence, as the Wavecom PIN row of the exchange table does with code 0.
    d->MoveResponses(rcOK, 1);
    const std::string reply = "\r\n+CPIN: SIM PIN\r";
    Hits hits = FeedChunks(*d, reply, 1);
    ASSERT_EQ(hits.size(), 1u);
    // The reply is 17 bytes (CR LF, 14 of text, then CR), so the hit falls on offset 16, its final
    // CR.
    EXPECT_EQ(hits[0].first, reply.size() - 1);
    EXPECT_EQ(d->Responses(hits[0].second).Str(), reply);
}

// Replies captured from real devices, reframed as a modem sends them: the echo, the information lines
// between CR LF pairs, then the final result. Each exchange must be recognised exactly once, at its last
// byte, as the final result, whatever the information text holds.
TEST(BuiltinMatcher, CapturedExchanges)
{
    // QP_TEST_DATA_DIR names the test data folder, and every .dump file anywhere under
    // at/real-modem is read.
    const fs::path root = fs::path(QP_TEST_DATA_DIR) / "at" / "real-modem";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    // Index 0 is the Nokia 6230i driver.
    auto d = drivers::CreateBuiltinDriver(0);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Other files in the folder are ignored.
        if (entry.path().extension() != ".dump") continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> lines;
        std::string line;
        std::istringstream ls(ss.str());
        // Trailing CRs are stripped and blank lines dropped, so it does not matter whether a dump
        // uses LF or CR LF.
        while (std::getline(ls, line)) {
            while (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        // A dump needs at least the echo line and the final result, and the result must be OK or
        // ERROR.
        ASSERT_GE(lines.size(), 2u);
        const std::string final = lines.back();
        ASSERT_TRUE(final == "OK" || final == "ERROR") << final;
        // Framing example: lines AT+CSQ, +CSQ: 20,0 and OK become AT+CSQ CR, then CR LF, then
        // +CSQ: 20,0 CR LF, then CR LF OK CR LF. With only the echo and the result, the stream is
        // AT CR CR LF OK CR LF.
        std::string stream = lines.front() + "\r";
        if (lines.size() > 2) {
            stream += "\r\n";
            for (size_t i = 1; i + 1 < lines.size(); ++i) stream += lines[i] + "\r\n";
        }
        // The final result is framed as a modem sends it, between CR LF, and this is the pattern
        // the single hit must match.
        stream += "\r\n" + final + "\r\n";

        const Hits reference = ReferenceFeed(*d, stream);
        // Chunk sizes 0 and 64 often cover the whole stream, while 1 and 3 split it across many
        // pieces.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}, size_t{64}}) {
            d->ResponsesResetState();
            Hits hits = FeedChunks(*d, stream, chunk);
            EXPECT_EQ(hits, reference);
            // Exactly one hit is allowed: no information line, whatever its text, may complete a
            // pattern.
            ASSERT_EQ(hits.size(), 1u);
            // The single hit must fall on the stream's last byte and be the bare final-result
            // pattern.
            EXPECT_EQ(hits[0].first, stream.size() - 1);
            EXPECT_EQ(d->Responses(hits[0].second).Str(), "\r\n" + final + "\r\n");
        }
        ++files;
    }
    // At least 20 dumps must be found, so an emptied or moved folder cannot pass with no checks.
    EXPECT_GE(files, 20);
}

TEST(BuiltinDrivers, IncludesResolveByDefaultOnceLinked)
{
    // Linking the driver library installs the built-in texts as the include source of every driver.
    TqpCustomATDriver d;
    // Include keys and names both ignore case. The 26 steps are the common text's 24 plus the PIN
    // text's 2, and the 7 replies are the PIN text's.
    EXPECT_TRUE(d.LoadFromString("include = QPGSM_GSM_COMMON\r\nInclude=qpgsm_gsm_pin\r\n"));
    EXPECT_EQ(d.CommandCount(), 26);
    EXPECT_EQ(d.ResponseCount(), 7);
    EXPECT_TRUE(d.SkippedLines().empty());
}

// Every operation and setting name the built-in texts use is one the modem component knows, so no step is
// lost to a misspelt name.
TEST(BuiltinDrivers, EveryNameHasAnOperationId)
{
    // Lookup ignores case. An unknown name gives 0, which the loops below treat as a name the
    // component does not know.
    EXPECT_EQ(drivers::OperationIdOf(u"gsmInit"), 200);
    EXPECT_EQ(drivers::OperationIdOf(u"GSMSENDSMSPDU"), 301);
    EXPECT_EQ(drivers::OperationIdOf(u"gsmPhoneBookMem"), 504);
    EXPECT_EQ(drivers::OperationIdOf(u"gsmNoSuchThing"), 0);
    // There are 39 known operation and setting names in all.
    EXPECT_EQ(drivers::OperationNames().size(), 39u);
    for (size_t i = 0; i < drivers::Catalogue().size(); ++i) {
        auto d = drivers::CreateBuiltinDriver(static_cast<int32_t>(i));
        SCOPED_TRACE(Ansi(d->Caption()));
        for (int32_t c = 0; c < d->CommandCount(); ++c)
            EXPECT_NE(drivers::OperationIdOf(d->Commands(c).fName), 0) << Ansi(d->Commands(c).fName);
        for (int32_t s = 0; s < d->SettingCount(); ++s)
            EXPECT_NE(drivers::OperationIdOf(d->Settings(s).fName), 0) << Ansi(d->Settings(s).fName);
    }
}
