// Registry of the built-in driver texts.
#include "drivers/builtindrivers.h"

#include "drivers/embedded.h"

#include <array>
#include <stdexcept>
#include <vector>

namespace qp::drivers {

namespace {

// The model drivers in catalogue order. The four shared texts (qpgsm_AT_responses, qpgsm_GSM_diagnostic,
// qpgsm_GSM_Common, qpgsm_GSM_PIN) are reached only through include lines.
constexpr std::array<BuiltinDriver, 16> kCatalogue{{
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
}};

// Ids are not contiguous and none is 0, so OperationIdOf can return 0 to mean "not in the table";
// lookup walks this array in order and the first case-insensitive match wins.
constexpr std::array<OperationName, 39> kOperationNames{{
    {u"gsmInit", 200},
    {u"gsmDetect", 201},
    {u"gsmGetModel", 202},
    {u"gsmGetIMEI", 203},
    {u"gsmGetVersion", 204},
    {u"gsmGetManufacturer", 205},
    {u"gsmSetTextMode", 206},
    {u"gsmSetPDUMode", 207},
    {u"gsmGetBatteryStatus", 208},
    {u"gsmGetSignalStatus", 209},
    {u"gsmSMSNotifyEnable", 210},
    {u"gsmRingNotifyEnable", 211},
    {u"gsmSetSMSMem", 212},
    {u"gsmGetSMSMem", 213},
    {u"gsmDiagnostics", 214},
    {u"gsmSMSNotifyDirect", 215},
    {u"gsmGetPINStatus", 216},
    {u"gsmSetPIN", 217},
    {u"gsmGetIMSI", 218},
    {u"gsmSMSDirectConfirm", 219},
    {u"gsmSMSDelete", 300},
    {u"gsmSendSMSPdu", 301},
    {u"gsmSMSReadPDU", 302},
    {u"gsmSMSList", 303},
    {u"gsmPhoneBookDel", 403},
    {u"gsmPhoneBookWrite", 404},
    {u"gsmPhoneBookRead", 405},
    {u"gsmSetPhoneBookMem", 406},
    {u"gsmGetPhoneBookMem", 407},
    {u"gsmGetPhoneBookMemRange", 408},
    {u"gsmSMSMemWrite", 501},
    {u"gsmSMSMemRead", 502},
    {u"gsmSMSMemSpec", 503},
    {u"gsmPhoneBookMem", 504},
    {u"gsmCallVoice", 601},
    {u"gsmCallData", 602},
    {u"gsmCallFax", 603},
    {u"gsmCallAnswer", 604},
    {u"gsmCallHungup", 605},
}};

// Compares strings of different character types, such as an 8-bit text name against a UTF-16
// argument, code unit by code unit; only ASCII A–Z are folded, so "NOKIA" equals u"nokia" while
// any other unit must match exactly.
template <typename CharA, typename CharB>
bool SameNoCase(std::basic_string_view<CharA> a, std::basic_string_view<CharB> b)
{
    // Lengths are counted in code units, so a string with non-ASCII text of another encoding never
    // matches.
    if (a.size() != b.size()) return false;
    auto lower = [](uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        // Widening through the unsigned type keeps a byte such as 0xC0 at 192 instead of
        // sign-extending it, so it lines up with a UTF-16 unit of the same value.
        uint32_t ca = static_cast<std::make_unsigned_t<CharA>>(a[i]);
        uint32_t cb = static_cast<std::make_unsigned_t<CharB>>(b[i]);
        if (lower(ca) != lower(cb)) return false;
    }
    return true;
}

// Linear scan over all embedded texts, shared ones included; the returned view points into the
// embedded byte table, so nothing is copied.
template <typename Char>
std::optional<std::string_view> Find(std::basic_string_view<Char> aName)
{
    for (size_t i = 0; i < detail::kEmbeddedTextCount; ++i) {
        const auto& t = detail::kEmbeddedTexts[i];
        if (SameNoCase(std::string_view(t.name), aName))
            return std::string_view(reinterpret_cast<const char*>(t.data), t.size);
    }
    return std::nullopt;
}

// Linking this library makes the built-in texts the default include source of every driver.
const bool kResolverInstalled = (InstallIncludeResolver(), true);

}  // namespace

std::span<const BuiltinDriver> Catalogue() { return kCatalogue; }

std::span<const std::string_view> TextNames()
{
    // Filled once on the first call; the vector holds views of the embedded names, and later calls
    // return the same span.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> r;
        for (size_t i = 0; i < detail::kEmbeddedTextCount; ++i) r.emplace_back(detail::kEmbeddedTexts[i].name);
        return r;
    }();
    return names;
}

std::optional<std::string_view> TextByName(std::string_view aName) { return Find(aName); }
std::optional<std::string_view> TextByName(std::u16string_view aName) { return Find(aName); }

int32_t CatalogueIndexOf(std::u16string_view aNameOrCaption)
{
    for (size_t i = 0; i < kCatalogue.size(); ++i) {
        // Either field may match: u"nokia 6230i" hits the caption and u"QPGSM_NOKIA6230I" the
        // name, both giving 0.
        if (SameNoCase(kCatalogue[i].name, aNameOrCaption) || SameNoCase(kCatalogue[i].caption, aNameOrCaption))
            return static_cast<int32_t>(i);
    }
    return -1;
}

std::span<const OperationName> OperationNames() { return kOperationNames; }

int32_t OperationIdOf(std::u16string_view aName)
{
    for (const auto& op : kOperationNames)
        if (SameNoCase(op.name, aName)) return op.id;
    return 0;
}

TqpIncludeResolver IncludeResolver()
{
    // The found text is copied into an owned string, so the resolver's result does not refer to
    // the embedded table.
    return [](std::u16string_view aName) -> std::optional<std::string> {
        auto text = TextByName(aName);
        if (!text) return std::nullopt;
        return std::string(*text);
    };
}

void InstallIncludeResolver()
{
    (void)kResolverInstalled;
    TqpCustomATDriver::SetDefaultIncludeResolver(IncludeResolver());
}

namespace {
// The resolver is set before LoadFromString so that include lines in the text find the embedded
// texts; when the name has no text, the driver stays empty but still gets its caption and
// ApplyLoadOrder.
std::unique_ptr<TqpCustomATDriver> Build(std::string_view aName, std::u16string aCaption)
{
    auto driver = std::make_unique<TqpCustomATDriver>();
    driver->SetCaption(std::move(aCaption));
    driver->SetIncludeResolver(IncludeResolver());
    if (auto text = TextByName(aName)) driver->LoadFromString(*text, AnsiToUnicode(aName));
    driver->ApplyLoadOrder();
    return driver;
}
}  // namespace

std::unique_ptr<TqpCustomATDriver> CreateBuiltinDriver(int32_t aIndex)
{
    // Any index outside 0..15, for example 16 or -1, throws, and the message names the index.
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= kCatalogue.size())
        throw std::out_of_range("list index out of bounds (" + std::to_string(aIndex) + ") in the built-in drivers");
    const auto& entry = kCatalogue[static_cast<size_t>(aIndex)];
    return Build(entry.name, std::u16string(entry.caption));
}

std::unique_ptr<TqpCustomATDriver> CreateBuiltinDriver(std::u16string_view aName)
{
    // The name must first be an embedded text; the catalogue loop below only supplies the caption.
    auto text = TextByName(aName);
    if (!text) throw std::out_of_range("no built-in driver text named \"" + UnicodeToAnsi(aName) + "\"");
    for (const auto& entry : kCatalogue)
        if (SameNoCase(entry.name, aName)) return Build(entry.name, std::u16string(entry.caption));
    // Reached for a shared text such as qpgsm_GSM_Common, which is in no catalogue entry; its own
    // name becomes the caption.
    return Build(UnicodeToAnsi(aName), std::u16string(aName));
}

}  // namespace qp::drivers
