// qpgsm drivers / driver-check: the built-in driver catalogue, and what the engine reads from a driver file.
#include "command.h"
#include "options.h"

#include "at/atdriver.h"
#include "drivers/builtindrivers.h"

#include <cstdio>
#include <string>

namespace {

using qp::TqpCustomATDriver;

// Text for humans and for JSON strings: CR, LF, tab, quote and backslash escaped, every other control
// character and every code above 126 as \uXXXX.
template <typename Char>
std::string Escape(std::basic_string_view<Char> s)
{
    std::string r;
    for (Char ch : s) {
        auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(ch));
        switch (c) {
        case '\r': r += "\\r"; break;
        case '\n': r += "\\n"; break;
        case '\t': r += "\\t"; break;
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        default:
            // Control characters and everything from DEL up get four hex digits, which is enough
            // for any char or char16_t value.
            if (c < 0x20 || c > 0x7E) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", c);
                r += buf;
            } else {
                r += static_cast<char>(c);
            }
        }
    }
    return r;
}
std::string Esc(const std::string& s) { return Escape(std::string_view(s)); }
std::string Esc(const std::u16string& s) { return Escape(std::u16string_view(s)); }

std::string DataList(const std::array<uint8_t, 8>& data)
{
    std::string r;
    // Comma-separated decimals without spaces, e.g. 1,0,0,0,0,0,0,0.
    for (size_t i = 0; i < data.size(); ++i) r += (i ? "," : "") + std::to_string(data[i]);
    return r;
}

// Lets the text listing leave out the data column when all eight bytes are 0.
bool AllZero(const std::array<uint8_t, 8>& data)
{
    for (auto b : data)
        if (b) return false;
    return true;
}

int RunDrivers(const QStringList& args)
{
    qpgsm::ParsedArgs o;
    QString error;
    // Takes no options and no positional argument; anything else prints the usage and exits 2.
    if (!qpgsm::ParseOptions(args, {}, o, error) || !o.positional.isEmpty()) {
        std::fprintf(stderr, "usage: qpgsm drivers\n");
        return 2;
    }
    auto cat = qp::drivers::Catalogue();
    // The number printed is the position in the catalogue.
    for (size_t i = 0; i < cat.size(); ++i) std::printf("%2zu  %s\n", i, qp::UnicodeToAnsi(cat[i].caption).c_str());
    return 0;
}

void PrintJson(const TqpCustomATDriver& d)
{
    // JSON is built by hand: every string goes through Esc, and each array puts its comma before
    // every element but the first.
    std::printf("{\n  \"caption\": \"%s\",\n  \"commands\": [", Esc(d.Caption()).c_str());
    for (int32_t i = 0; i < d.CommandCount(); ++i) {
        const auto& c = d.Commands(i);
        std::printf(
            "%s\n    {\"name\": \"%s\", \"text\": \"%s\", \"step\": %d, \"expects\": %d, \"data\": [%s], \"id\": %d}",
            i ? "," : "", Esc(c.fName).c_str(), Esc(c.fCommand).c_str(), c.idOrder, c.idExpectedReply,
            DataList(c.Data).c_str(), c.idCmd);
    }
    std::printf("\n  ],\n  \"responses\": [");
    for (int32_t i = 0; i < d.ResponseCount(); ++i) {
        const auto& e = d.Responses(i);
        std::printf("%s\n    {\"pattern\": \"%s\", \"order\": %d, \"code\": %d, \"data\": %u}", i ? "," : "",
                    Esc(e.Str()).c_str(), e.iOrder, e.Tag, e.Data);
    }
    std::printf("\n  ],\n  \"settings\": [");
    for (int32_t i = 0; i < d.SettingCount(); ++i) {
        const auto& s = d.Settings(i);
        std::printf("%s\n    {\"name\": \"%s\", \"row\": %d, \"value\": \"%s\", \"data\": [%s]}", i ? "," : "",
                    Esc(s.fName).c_str(), s.idOrder, Esc(s.fCommand).c_str(), DataList(s.Data).c_str());
    }
    std::printf("\n  ],\n  \"skipped\": [");
    const auto& skipped = d.SkippedLines();
    for (size_t i = 0; i < skipped.size(); ++i) {
        const auto& s = skipped[i];
        std::printf("%s\n    {\"source\": \"%s\", \"line\": %d, \"text\": \"%s\", \"reason\": \"%s\"}", i ? "," : "",
                    Esc(s.source).c_str(), s.line, Esc(s.text).c_str(), Esc(s.reason).c_str());
    }
    std::printf("\n  ]\n}\n");
}

void PrintText(const TqpCustomATDriver& d, const std::string& file)
{
    std::printf("driver file: %s\n", file.c_str());
    std::printf("\noperations: %d steps\n", d.CommandCount());
    for (int32_t i = 0; i < d.CommandCount(); ++i) {
        const auto& c = d.Commands(i);
        std::printf("  %-24s step %-3d expects %-4d id %-4d \"%s\"", qp::UnicodeToAnsi(c.fName).c_str(), c.idOrder,
                    c.idExpectedReply, c.idCmd, Esc(c.fCommand).c_str());
        if (!AllZero(c.Data)) std::printf("  data %s", DataList(c.Data).c_str());
        // A step below 1 is flagged as never run, matching the idOrder >= 1 test DriverHas uses.
        if (c.idOrder < 1)
            std::printf("  (no step number: never run)");
        else if (c.idCmd == 0)
            std::printf("  (operation name unknown to the modem component)");
        std::printf("\n");
    }
    // Replies are listed in the order ApplyLoadOrder left them.
    std::printf("\nreplies: %d (in match precedence after loading)\n", d.ResponseCount());
    for (int32_t i = 0; i < d.ResponseCount(); ++i) {
        const auto& e = d.Responses(i);
        std::printf("  %3d  code %-4d order %-3d data %-3u \"%s\"%s\n", i, e.Tag, e.iOrder, e.Data,
                    Esc(e.Str()).c_str(), e.Len() == 0 ? "  (empty: never matches)" : "");
    }
    std::printf("\nsettings: %d\n", d.SettingCount());
    for (int32_t i = 0; i < d.SettingCount(); ++i) {
        const auto& s = d.Settings(i);
        std::printf("  %-24s row %-3d \"%s\"", qp::UnicodeToAnsi(s.fName).c_str(), s.idOrder, Esc(s.fCommand).c_str());
        if (!AllZero(s.Data)) std::printf("  data %s", DataList(s.Data).c_str());
        std::printf("\n");
    }
    const auto& skipped = d.SkippedLines();
    std::printf("\nskipped lines: %zu\n", skipped.size());
    for (const auto& s : skipped) {
        // Lines with an empty source show only their line number.
        std::string where = s.source.empty() ? "line " + std::to_string(s.line)
                                             : qp::UnicodeToAnsi(s.source) + " line " + std::to_string(s.line);
        std::printf("  %s: \"%s\" (%s)\n", where.c_str(), Esc(s.text).c_str(), s.reason.c_str());
    }
}

int RunDriverCheck(const QStringList& args)
{
    qpgsm::ParsedArgs o;
    QString error;
    // Only --json is accepted; a parse error exits 2 with the parser's message.
    if (!qpgsm::ParseOptions(args, {{"json", false}}, o, error)) {
        std::fprintf(stderr, "qpgsm driver-check: %s\n", error.toUtf8().constData());
        return 2;
    }
    if (o.positional.size() != 1 || o.positional[0].isEmpty()) {
        std::fprintf(stderr, "usage: qpgsm driver-check FILE.inf [--json]\n");
        return 2;
    }
    const bool json = o.has("json");
    const std::string file = o.positional[0].toStdString();

    // As the engine adds a driver from a file: read it as text, parse it with includes resolved among
    // the built-in texts, fill in the operation ids and apply the load-time reply order.
    qp::drivers::InstallIncludeResolver();
    std::u16string text;
    try {
        text = qp::ReadDriverFile(file);
    } catch (const qp::EqpDriverFileError& e) {
        std::fprintf(stderr, "qpgsm driver-check: %s\n", e.what());
        return 2;
    }
    TqpCustomATDriver d;
    // The caption is the file name without its directories.
    d.SetCaption(qp::AnsiToUnicode(std::filesystem::path(file).filename().string()));
    // A parse that stops early is only a warning: the partial driver is still completed and
    // printed, and the exit status stays 0.
    if (!d.LoadFromString(qp::UnicodeToAnsi(text)))
        std::fprintf(stderr, "qpgsm driver-check: parsing stopped early; the entries read so far are shown\n");
    // Operation ids are looked up by name after parsing, for commands and settings alike.
    for (int32_t i = 0; i < d.CommandCount(); ++i)
        d.Commands(i).idCmd = qp::drivers::OperationIdOf(d.Commands(i).fName);
    for (int32_t i = 0; i < d.SettingCount(); ++i)
        d.Settings(i).idCmd = qp::drivers::OperationIdOf(d.Settings(i).fName);
    // Applied last, after the ids are set, so the reply list printed below is in load-time match
    // order.
    d.ApplyLoadOrder();

    if (json)
        PrintJson(d);
    else
        PrintText(d, file);
    return 0;
}

const qpgsm::CommandRegistrar kDrivers({"drivers", "list the built-in modem drivers (index, caption)", RunDrivers});
const qpgsm::CommandRegistrar
    kDriverCheck({"driver-check", "FILE.inf [--json]: show what the engine reads from a driver file", RunDriverCheck});

}  // namespace
