// Modem driver texts and the parsed driver object.
//
// A driver text tells the engine, for one family of GSM phones or modems, which AT command lines make up
// each abstract operation (gsmInit, gsmSendSMSPdu, ...), which reply texts to recognise in the incoming
// byte stream and what each recognised reply means, plus a few per-model settings. The text has the shape
// of the registry lines of a modem INF file:
//
//   Include = qpgsm_AT_responses
//   HKR, Responses, "<cr><lf>OK<cr><lf>", 1, 00, 00, 00,00,00,00, 00,00,00,00   reply pattern
//   HKR, Settings, gsmSMSMemRead, 1, ME                                       setting row
//   HKR, gsmInit, "ATZ<cr>", 2, 0                                             command step
//
// Standard library only. Program text is UTF-16 (std::u16string); bytes on the wire and reply patterns
// are 8-bit byte strings (std::string). The 8-bit driver text is mapped to UTF-16 byte for byte (each
// byte becomes the code unit of the same value), so a pattern converted back matches exactly the bytes it
// was written with, whatever code page the author used.
#pragma once

#include "at/attext.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// ---------------------------------------------------------------------------------------------------
// Response codes of the reply patterns. 0..8 are the classic modem result codes; 101 and up are the
// modem component's notice codes. The engine itself only gives meaning to rcError and to the expected
// code of the step being waited for (and its log to rcSmsError: a failed exchange's reply of code
// rcError or rcSmsError is logged as an error reply, any other as a reply that did not match).
enum : int32_t {
    rcOK = 0,
    rcRinging = 1,
    rcConnect = 2,
    rcError = 3,
    rcNoCarrier = 4,
    rcNoDialtone = 5,
    rcBusy = 6,
    rcNoAnswer = 7,
    rcRing = 8,
    rcSmsPrompt = 101,
    rcSmsSent = 102,
    rcSmsError = 103,
    rcSmsStored = 104,
    rcIncomingCall = 105,
    rcSmsListItem = 106,
    rcSmsDirect = 107,
    rcDetect = 109,
    rcOtherNotice = 111,
};

// ---------------------------------------------------------------------------------------------------
// One command step of an operation, or one setting row.
class TATCommand {
public:
    std::u16string fName;           // operation name (gsmInit) or setting name (gsmSMSMemRead)
    std::u16string fCommand;        // command text with tokens/placeholders unexpanded, or the setting's value
    int32_t idExpectedReply = 0;    // response code that completes this step (commands only)
    int32_t idOrder = 0;            // step number within the operation, or row number of a setting
    int32_t idCmd = 0;              // numeric id of fName, filled in by the processor (CommandIdOf)
    std::array<uint8_t, 8> Data{};  // extra parameters; their meaning belongs to the operation
};

// ---------------------------------------------------------------------------------------------------
// One reply pattern and its matching state.
class TCommEventNew {
public:
    TCommEventNew() = default;
    // Create: stores the pattern bytes; position 1.
    explicit TCommEventNew(std::string_view sEvent) { SetStr(sEvent); }

    // Match position: 1-based index of the next pattern byte expected; 1 = nothing matched yet.
    int32_t Reserved = 1;

    int32_t Len() const { return fLen; }
    const std::string& Str() const { return fStr; }
    // Stores the pattern bytes, recomputes Len and resets the position.
    void SetStr(std::string_view aStr);

    int32_t Tag = 0;     // response code
    int32_t iOrder = 1;  // step number of the command this reply answers
    uint32_t Data = 0;   // extra value of the reply (read by the modem component for code 104)

    void Reset() { Reserved = 1; }
    // Feeds one byte. True when this byte completes the pattern (the position then goes back to 1).
    // A mismatch restarts: the position becomes 2 if the byte equals the first pattern byte, else 1
    // (a simple restart, not a substring search: "aab" is not found in "aaab").
    bool IsEvent(uint8_t Ch)
    {
        if (fLen == 0) return false;
        if (Reserved < 1 || Reserved > fLen) Reserved = 1;  // position set from outside: start over
        if (static_cast<char>(Ch) == fStr[static_cast<size_t>(Reserved) - 1]) {
            if (++Reserved > fLen) {
                Reserved = 1;
                return true;
            }
            return false;
        }
        Reserved = static_cast<char>(Ch) == fStr[0] ? 2 : 1;
        return false;
    }
    // A partial match is under way.
    bool IsPossible() const { return Reserved > 1; }

private:
    int32_t fLen = 0;
    std::string fStr;
};

// ---------------------------------------------------------------------------------------------------
// A line of a driver text that the parser did not turn into an entry (for driver checking tools).
struct TqpSkippedLine {
    std::u16string source;  // name of the included text the line belongs to; empty for the text itself
    int32_t line = 0;       // 1-based line number within that text
    std::u16string text;    // the line as read, without its line end
    std::string reason;     // "not an HKR line", "include not found", ...
};

// Finds the 8-bit text of a driver by name (compared without regard to case by the resolver).
using TqpIncludeResolver = std::function<std::optional<std::string>(std::u16string_view aName)>;

// A driver file that cannot be read.
class EqpDriverFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a driver file as text: a byte-order mark selects UTF-8 or UTF-16 (LE/BE); without one the bytes
// are mapped byte for byte (AnsiToUnicode). Throws EqpDriverFileError naming the file and the reason when
// the file cannot be read, is no regular file (a folder, a pipe, a device) or is over 1 MiB.
std::u16string ReadDriverFile(const std::filesystem::path& aFileName);

// ---------------------------------------------------------------------------------------------------
// The parsed driver: command steps, reply patterns and settings. Owns all its entries.
class TqpCustomATDriver {
public:
    TqpCustomATDriver();
    virtual ~TqpCustomATDriver();
    TqpCustomATDriver(const TqpCustomATDriver&) = delete;
    TqpCustomATDriver& operator=(const TqpCustomATDriver&) = delete;

    // Frees every entry of the three tables (and the skipped-line record).
    void Clear();

    // Splits aStr into lines (CR LF, lone CR, lone LF; a NUL byte ends the text) and parses them.
    // Entries are appended to what the driver holds. aName, when given, is the name of this text (an
    // include of the same name inside it adds nothing). True when every line was processed.
    bool LoadFromString(std::string_view aStr, std::u16string_view aName = {});
    // Reads the file (see ReadDriverFile) and parses it. False when the file cannot be read.
    bool LoadFromFile(const std::filesystem::path& aFileName);
    // The line parser. False when an unexpected error stopped it; entries added before stay.
    bool LoadFromStrings(const std::vector<std::u16string>& aList, std::u16string_view aName = {});

    // Replaces every <cr> by byte 13 and every <lf> by byte 10, ignoring case; nothing else.
    static std::u16string ReplaceStr(std::u16string_view aStr);

    // Feeds one received byte to the patterns in list order; returns the index of the pattern this byte
    // completed (all positions are then reset), or -1. Positions persist between calls.
    virtual int32_t IsResponse(uint8_t Ch);
    // Every pattern back to position 1.
    virtual void ResponsesResetState();
    // Length of the longest partial match under way: the last that many bytes fed to IsResponse may
    // still turn out to be the start of a pattern. 0 when none is.
    int32_t MatchedPrefixLength() const;

    // Index of the first setting / command step whose idCmd is aID and idOrder is aLine, or -1.
    int32_t IndexOfSetting(int32_t aID, int32_t aLine) const;
    int32_t IndexOfCommand(int32_t aID, int32_t aLine) const;
    // The same lookups by name (compared without regard to case), for use before idCmd is filled in.
    int32_t IndexOfSettingByName(std::u16string_view aName, int32_t aLine) const;
    int32_t IndexOfCommandByName(std::u16string_view aName, int32_t aLine) const;

    // Precedence reordering: every pattern with the given code is moved to aPosition (see atdriver_match.cpp).
    void MoveResponses(int32_t aCode, int32_t aPosition);
    // The reordering applied when a driver is added to a processor: MoveResponses(0, 3), then
    // MoveResponses(1, 0).
    void ApplyLoadOrder();

    const std::u16string& Caption() const { return fCaption; }
    void SetCaption(std::u16string aCaption) { fCaption = std::move(aCaption); }

    // Indexed access; an index out of range throws std::out_of_range.
    int32_t ResponseCount() const { return static_cast<int32_t>(slResponses.size()); }
    int32_t CommandCount() const { return static_cast<int32_t>(slCommands.size()); }
    int32_t SettingCount() const { return static_cast<int32_t>(slSettings.size()); }
    const TCommEventNew& Responses(int32_t i) const;
    TATCommand& Commands(int32_t i);
    const TATCommand& Commands(int32_t i) const;
    TATCommand& Settings(int32_t i);
    const TATCommand& Settings(int32_t i) const;

    // Appending entries directly (as a parsed line would); the driver takes ownership.
    void AppendResponse(std::unique_ptr<TCommEventNew> aEntry);
    void AppendCommand(std::unique_ptr<TATCommand> aEntry);
    void AppendSetting(std::unique_ptr<TATCommand> aEntry);

    // Lines of the texts parsed so far that were not turned into entries (blank and comment lines are
    // not recorded).
    const std::vector<TqpSkippedLine>& SkippedLines() const { return fSkipped; }

    // Where include lines look for texts. A driver without its own resolver uses the default one; the
    // built-in driver library installs the default (the built-in texts). Without any, includes add
    // nothing.
    void SetIncludeResolver(TqpIncludeResolver aResolver) { fResolver = std::move(aResolver); }
    static void SetDefaultIncludeResolver(TqpIncludeResolver aResolver);
    static TqpIncludeResolver DefaultIncludeResolver();

    // How many match states the reply matcher of each driver remembers before it starts its table again
    // (about 1 KiB each; default 1024). For tests and memory tuning.
    static void SetMatcherStateLimit(size_t aStates);

private:
    void ParseLine(std::u16string_view aLine, std::u16string_view aSource, int32_t aLineNo);
    void Include(std::u16string_view aName, std::u16string_view aSource, int32_t aLineNo, std::u16string_view aLine);
    void Skip(std::u16string_view aSource, int32_t aLineNo, std::u16string_view aLine, std::string aReason);
    void MatcherChanged();
    void RebuildMatcher();

    std::vector<std::unique_ptr<TATCommand>> slCommands;
    std::vector<std::unique_ptr<TCommEventNew>> slResponses;
    std::vector<std::unique_ptr<TATCommand>> slSettings;
    std::u16string fCaption;

    std::vector<TqpSkippedLine> fSkipped;
    TqpIncludeResolver fResolver;
    std::vector<std::u16string> fLoading;  // lower-cased names of the texts being parsed (include cycles)

    // Compiled form of the patterns for IsResponse (see atdriver_match.cpp); rebuilt after the list changes.
    struct TMatcher;
    std::unique_ptr<TMatcher> fMatcher;
    void SyncPositions() const;
};

}  // namespace qp
