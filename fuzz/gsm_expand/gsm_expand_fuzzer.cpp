// Fuzz target: the driver-text expansion. A command or setting of a built-in driver (the first two
// bytes pick the driver and the entry, so every command of every driver is reached; with the top bit
// of the first set, the text comes from the input instead) is expanded with
// arbitrary placeholder values, built from fragments that look like placeholders and tokens ("<PIN>",
// "<q>", "<PhBk", "Name>", ...) and raw bytes. Checks, besides no crash and no out-of-bounds read:
//  - every value lands in the output exactly as given: the text expanded with one sentinel character
//    per placeholder, each sentinel then replaced by its value, equals the text expanded with the
//    values, so nothing inside a value was expanded again;
//  - no placeholder of the driver's own text is left over;
//  - the component's own expansion (values it holds: PIN, memory names) follows the same rule.
#include "gsm/qpgsm.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kFragments[] = {
    "<PIN>",       "<pin>",       "<q>",      "<cr>",      "<lf>",
    "<#26>",       "<sem>",       "<PhBk",    "Name>",     "NameU>",
    "<PhBkName>",  "<PhBkNameU>", "<SMSPdu>", "<SMSrmem>", "<CallPhoneNumber>",
    "<SmsStatus>", "<",           ">",        "<<",        "+CPIN=",
};

// Sentinel of placeholder p: a private-use character, which neither a built-in driver text nor a
// token expansion contains.
QChar sentinel(int p) { return QChar(char16_t(0xE000 + p)); }

QString makeValue(FuzzedDataProvider& fdp)
{
    QString v;
    const int parts = fdp.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < parts; ++i) {
        if (fdp.ConsumeBool()) {
            v += QLatin1String(fdp.PickValueInArray(kFragments));
        } else {
            const std::string raw = fdp.ConsumeRandomLengthString(12);
            // Raw bytes as Latin-1, or pairs of them as UTF-16 code units (lone surrogates included).
            if (fdp.ConsumeBool()) {
                v += QString::fromLatin1(raw.data(), qsizetype(raw.size()));
            } else {
                for (size_t k = 0; k + 1 < raw.size(); k += 2)
                    v += QChar(char16_t(uint8_t(raw[k]) | (uint8_t(raw[k + 1]) << 8)));
            }
        }
    }
    return v;
}

bool hasPlaceholder(const QString& aText)
{
    for (std::string_view name : qp::GsmPlaceholderNames())
        if (aText.contains(QLatin1String(name.data(), qsizetype(name.size())), Qt::CaseInsensitive)) return true;
    return false;
}

qp::TqpGsm& component()
{
    static qp::TqpGsm* gsm = new qp::TqpGsm;
    return *gsm;
}

// The processor's line tokens (<cr>, <q>, ...), for the driver's text between the placeholders.
auto lineTokens(qp::TqpGsm& gsm)
{
    return [&gsm](const QString& t) { return gsm.TqpCustomATProcessor::ExpandTokens(t); };
}

// Expands aText with aValues and with sentinels; aborts when a value was not put in exactly as given.
void check(qp::TqpGsm& gsm, const QString& aText, const qp::TgsmPlaceholderValues& aValues)
{
    const auto literal = lineTokens(gsm);
    qp::TgsmPlaceholderValues sentinels;
    for (int p = 0; p < qp::phCount; ++p) sentinels[size_t(p)] = QString(sentinel(p));
    const QString withValues = qp::ExpandPlaceholders(aText, aValues, literal);
    const QString withSentinels = qp::ExpandPlaceholders(aText, sentinels, literal);
    QString expected;
    for (QChar c : withSentinels) {
        const int p = int(c.unicode()) - 0xE000;
        if (p >= 0 && p < qp::phCount)
            expected += aValues[size_t(p)];
        else
            expected += c;
    }
    if (expected != withValues) std::abort();
    if (hasPlaceholder(withSentinels)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
    (void)component();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    FuzzedDataProvider fdp(data, size);
    qp::TqpGsm& gsm = component();
    const uint8_t pick = fdp.ConsumeIntegral<uint8_t>();
    const uint8_t entry = fdp.ConsumeIntegral<uint8_t>();
    qp::TgsmPlaceholderValues values;
    for (QString& v : values) v = makeValue(fdp);

    QString text;
    if (pick & 0x80) {
        // A text from the input, without the sentinel characters.
        text = makeValue(fdp);
        for (QChar& c : text)
            if (c.unicode() >= 0xE000 && c.unicode() < 0xE000 + qp::phCount) c = QLatin1Char('?');
    } else {
        const qp::TqpCustomATDriver* d = gsm.DriverByIndex(int32_t(pick % uint8_t(gsm.DriverCount())));
        const int32_t entries = d->CommandCount() + d->SettingCount();
        if (entries == 0) return 0;
        const int32_t i = int32_t(entry) % entries;
        const qp::TATCommand& c = i < d->CommandCount() ? d->Commands(i) : d->Settings(i - d->CommandCount());
        text = QString::fromStdU16String(c.fCommand);
    }
    check(gsm, text, values);

    // The component's own path, with the values it takes from settings and modem replies.
    gsm.SetPIN(values[qp::phPIN]);
    gsm.SetMemoryRead(values[qp::phSMSrmem]);
    gsm.SetMemoryWrite(values[qp::phSMSwmem]);
    gsm.SetMemorySpecial(values[qp::phSMSsmem]);
    const qp::TgsmPlaceholderValues held = gsm.PlaceholderValues();
    check(gsm, text, held);
    if (gsm.ExpandTokens(text) != qp::ExpandPlaceholders(text, held, lineTokens(gsm))) std::abort();
    return 0;
}
