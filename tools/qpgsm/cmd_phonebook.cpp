// qpgsm phonebook read | write | delete | show: the phone book of the phone or SIM card.
//
//   qpgsm phonebook read   --port PATH [--mem MEM] [--json] [--save FILE]
//   qpgsm phonebook write  --port PATH [--mem MEM] --index N --phone NUMBER --name TEXT [--kind KIND]
//   qpgsm phonebook delete --port PATH [--mem MEM] --index N
//   qpgsm phonebook show   FILE [--json]
//
// MEM is phone, sim (the default), dialed, received, missed or fixed; KIND home, work, mobile, fax or
// other. The modem commands also take --driver, --pin, --timeout and --log. With --json, read and show
// print one object per record in list order: {"index","phone","caption","memory","phone_type","date_time"}.
// Exit status: 0 done; 1 the modem, the port or the file failed (the reason on stderr); 2 bad usage.
#include "session.h"

#include "gsm/qpphonebook.h"

namespace {

using namespace qpgsm;
using qp::TqpPhoneBookType;
using qp::TqpPhoneRecordType;

// Memory words of the command line, by TqpPhoneBookType.
constexpr const char* kMemories[] = {"phone", "sim", "dialed", "received", "missed", "fixed", "unknown"};
// Kinds of number, by TqpPhoneRecordType.
constexpr const char* kKinds[] = {"unknown", "home", "work", "mobile", "fax", "other"};

// Printed to stdout for --help and appended after every usage error on stderr. It is also handed
// to Prepare and Run, so the modem sub-commands report their own errors with the same text.
const char* const kUsage =
    "usage: qpgsm phonebook read   --port PATH [--mem MEM] [--json] [--save FILE] [--driver N] [--pin PIN]\n"
    "                              [--timeout MS] [--log FILE]\n"
    "       qpgsm phonebook write  --port PATH [--mem MEM] --index N --phone NUMBER --name TEXT [--kind KIND]\n"
    "                              [--driver N] [--pin PIN] [--timeout MS] [--log FILE]\n"
    "       qpgsm phonebook delete --port PATH [--mem MEM] --index N [--driver N] [--pin PIN] [--timeout MS]\n"
    "                              [--log FILE]\n"
    "       qpgsm phonebook show   FILE [--json]\n"
    "  MEM: phone, sim (default), dialed, received, missed, fixed; KIND: home, work, mobile, fax, other\n"
    "  read prints the records of a memory (--save FILE writes them as a phone-book text file), write and\n"
    "  delete change one record, show prints a phone-book text file\n";

QString MemoryWord(int aType)
{
    // Types outside 0 to pltUnknown print as "unknown" rather than indexing kMemories.
    return QLatin1String(aType >= 0 && aType <= qp::pltUnknown ? kMemories[aType] : "unknown");
}

// Keys always come out in the same order through OrderedJson. A date of 0 becomes JSON null rather
// than a time text. A kind outside 0 to prtOther prints as "unknown".
QByteArray RecordJson(const qp::TqpPhoneRecord& r)
{
    const int kind = r.PhoneType();
    return OrderedJson({{"index", r.Index()},
                        {"phone", r.Phone()},
                        {"caption", r.Caption()},
                        {"memory", MemoryWord(r.ItemType())},
                        {"phone_type", QLatin1String(kind >= 0 && kind <= qp::prtOther ? kKinds[kind] : "unknown")},
                        {"date_time", r.DateTime() == 0 ? QJsonValue() : QJsonValue(TimeText(r.DateTime()))}});
}

QString RecordText(const qp::TqpPhoneRecord& r)
{
    // The two-argument arg fills %2 and %3 in one pass, so a phone that itself contains "%3" is
    // not substituted again. For example, index 3, phone "+123", caption "Office" and kind work
    // give "3 +123 Office (work)".
    QString line = QStringLiteral("%1 %2 %3").arg(r.Index()).arg(r.Phone(), r.Caption());
    const int kind = r.PhoneType();
    // Unknown or out-of-range kinds add no suffix, unlike the JSON form, which prints "unknown".
    if (kind > qp::prtUnknown && kind <= qp::prtOther) line += QStringLiteral(" (%1)").arg(QLatin1String(kKinds[kind]));
    if (r.DateTime() != 0) line += QStringLiteral(" at ") + TimeText(r.DateTime());
    return line;
}

// One line per record, in list order; both forms reach PrintLine as UTF-8 bytes.
void PrintBook(const qp::TqpPhoneBook& aBook, bool aJson)
{
    for (int32_t i = 0; i < aBook.Count(); ++i)
        PrintLine(aJson ? RecordJson(aBook.Records(i)) : RecordText(aBook.Records(i)).toUtf8());
}

// --mem; false when it names no memory.
bool MemoryOf(const ParsedArgs& aArgs, TqpPhoneBookType& aOut)
{
    // Without --mem the memory is the SIM. The loop stops before pltUnknown, so the word "unknown"
    // is refused like any other unmatched or differently cased word.
    const QString word = aArgs.has("mem") ? aArgs.value("mem") : QStringLiteral("sim");
    for (int t = qp::pltMem; t < qp::pltUnknown; ++t)
        if (word == QLatin1String(kMemories[t])) {
            aOut = TqpPhoneBookType(t);
            return true;
        }
    return false;
}

int UsageError(const char* aSub, const QString& aText)
{
    // The reason comes first, then the whole usage text, both on stderr; 2 is the bad-usage exit
    // status.
    std::fprintf(stderr, "qpgsm phonebook %s: %s\n%s", aSub, aText.toUtf8().constData(), kUsage);
    return 2;
}

// A count the modem did not give (-1) is unknown.
QString CountText(int32_t aCount) { return aCount < 0 ? QStringLiteral("unknown") : QString::number(aCount); }

// The modem sub-commands: parse, select the memory, open and initialise, then act (the driver's
// operation aOperation must exist).
int RunOnBook(const char* aSub, int32_t aOperation, const QStringList& aArgs, std::vector<OptionSpec> aSpecs,
              const std::function<int(const ParsedArgs&)>& aCheck,
              const std::function<int(GsmSession&, const ParsedArgs&)>& aAct)
{
    // For example, "phonebook read"; this is the command name in every message from Prepare and
    // Run.
    const QByteArray name = QByteArray("phonebook ") + aSub;
    ParsedArgs args;
    // --mem is added here, so each caller lists only its own options.
    aSpecs.push_back({"mem", true});
    // A non-negative rc is an exit status to return at once, and -1 means go on. aCheck and
    // Configure follow the same convention.
    if (int rc = Prepare(name.constData(), kUsage, aArgs, aSpecs, 0, args); rc >= 0) return rc;
    TqpPhoneBookType type = qp::pltSim;
    // The memory is checked before the sub-command's own check, so a bad --mem is reported first.
    if (!MemoryOf(args, type))
        return UsageError(
            aSub,
            QStringLiteral("bad memory '%1' (phone, sim, dialed, received, missed or fixed)").arg(args.value("mem")));
    // All usage checks finish before the port is configured or opened, so bad arguments never
    // touch the modem.
    if (int rc = aCheck(args); rc >= 0) return rc;
    Run run(name.constData(), kUsage);
    if (int rc = run.Configure(args); rc >= 0) return rc;
    GsmSession& s = run.session;
    if (!s.OpenAndInit()) return 1;
    // A driver without the operation's command is refused before any memory is selected on the
    // modem.
    if (s.gsm.Driver()->IndexOfCommand(aOperation, 1) < 0) {
        s.Fail(QStringLiteral("the modem's driver (%1) has no phone book").arg(s.DriverCaption()));
        return 1;
    }
    // The memory is selected before Mark, so the FailedSinceMark checks in write and delete look
    // only at failures after this point.
    s.gsm.SetPhoneListType(type);
    s.Mark();
    return aAct(s, args);
}

// Accepts 1 to 65535 only. The action lambdas ignore the result because CheckIndex has already
// validated the same value.
bool IndexOf(const ParsedArgs& aArgs, qint64& aIndex) { return ParseInt(aArgs.value("index"), 1, 65535, aIndex); }

int CheckIndex(const char* aSub, const ParsedArgs& aArgs)
{
    qint64 index = 0;
    if (!aArgs.has("index")) return UsageError(aSub, QStringLiteral("--index N is required"));
    if (!IndexOf(aArgs, index))
        return UsageError(aSub, QStringLiteral("bad index '%1' (1 to 65535)").arg(aArgs.value("index")));
    return -1;
}

int RunRead(const QStringList& aArgs)
{
    return RunOnBook(
        "read", qp::gsmPhoneBookRead, aArgs, {{"json", false}, {"save", true}},
        [](const ParsedArgs& args) {
            // "--save=" gives an empty name and is refused here; a --save with no value at all is
            // caught by the option parser.
            return args.has("save") && args.value("save").isEmpty()
                       ? UsageError("read", QStringLiteral("--save needs a file name"))
                       : -1;
        },
        [](GsmSession& s, const ParsedArgs& args) {
            bool finished = false;
            // The callback holds `finished` by reference, so it must be cleared before this lambda
            // returns.
            s.gsm.OnPhoneListFinish = [&](QObject*) { finished = true; };
            s.gsm.PhoneBookRead();
            // A reading that stops early (an error reply, a time-out) leaves its state without the finish.
            s.Wait([&] { return finished || s.gsm.CurrentState() != qp::gsPhoneBookRead; }, -1);
            // If it were left set, a later list finish would write to a variable that no longer
            // exists.
            s.gsm.OnPhoneListFinish = nullptr;
            if (!finished) {
                // A closed port is named as the cause instead of whatever failure was recorded
                // last.
                s.Fail(QStringLiteral("read failed: ") +
                       (s.port.IsOpen() ? s.LastFailure() : QStringLiteral("the port closed")));
                return 1;
            }
            const qp::TqpPhoneBook& book = s.gsm.PhoneList();
            PrintBook(book, args.has("json"));
            // The summary goes to stderr and only for text output, so stdout carries nothing but
            // records. A count the modem did not give prints as "unknown of unknown used".
            if (!args.has("json"))
                std::fprintf(stderr, "%d record(s) in %s (%s), %s of %s used\n", int(book.Count()),
                             qPrintable(MemoryWord(s.gsm.PhoneListType())), qPrintable(s.gsm.PhoneBookMemName()),
                             qPrintable(CountText(book.Used())), qPrintable(CountText(book.Total())));
            // Saving comes after printing, so the records are shown even when the file cannot be
            // written, and the exit status is then 1.
            if (args.has("save") && !book.SaveToFile(args.value("save"))) {
                s.Fail(QStringLiteral("cannot write %1").arg(args.value("save")));
                return 1;
            }
            return 0;
        });
}

int RunWrite(const QStringList& aArgs)
{
    return RunOnBook(
        "write", qp::gsmPhoneBookWrite, aArgs, {{"index", true}, {"phone", true}, {"name", true}, {"kind", true}},
        [](const ParsedArgs& args) {
            // Checks run in this order: index, then phone and name, then kind.
            if (int rc = CheckIndex("write", args); rc >= 0) return rc;
            if (!args.has("phone") || !args.has("name"))
                return UsageError("write", QStringLiteral("--phone NUMBER and --name TEXT are required"));
            if (args.has("kind")) {
                // The loop starts at prtHome, so "unknown" is not a valid --kind.
                for (int k = qp::prtHome; k <= qp::prtOther; ++k)
                    if (args.value("kind") == QLatin1String(kKinds[k])) return -1;
                return UsageError(
                    "write",
                    QStringLiteral("bad kind '%1' (home, work, mobile, fax or other)").arg(args.value("kind")));
            }
            return -1;
        },
        [](GsmSession& s, const ParsedArgs& args) {
            qint64 index = 0;
            IndexOf(args, index);
            TqpPhoneRecordType kind = qp::prtUnknown;
            // Without --kind the value is empty, matches no word and leaves prtUnknown.
            for (int k = qp::prtHome; k <= qp::prtOther; ++k)
                if (args.value("kind") == QLatin1String(kKinds[k])) kind = TqpPhoneRecordType(k);
            // When nothing has failed since Mark, the write was refused without a modem failure.
            // The message then names the input rules instead.
            if (!s.gsm.PhoneBookWrite(args.value("phone"), args.value("name"), int32_t(index), kind)) {
                s.Fail(
                    QStringLiteral("write failed: ") +
                    (s.FailedSinceMark()
                         ? s.LastFailure()
                         : QStringLiteral(
                               "the phone must be a dial string and the name free of quotes and control characters")));
                return 1;
            }
            // For example, "written sim 5".
            PrintLine(QStringLiteral("written %1 %2").arg(MemoryWord(s.gsm.PhoneListType())).arg(index));
            return 0;
        });
}

int RunDelete(const QStringList& aArgs)
{
    return RunOnBook(
        "delete", qp::gsmPhoneBookDel, aArgs, {{"index", true}},
        [](const ParsedArgs& args) { return CheckIndex("delete", args); },
        [](GsmSession& s, const ParsedArgs& args) {
            qint64 index = 0;
            IndexOf(args, index);
            // A failure with nothing recorded since Mark is reported as "no reply".
            if (!s.gsm.PhoneBookDel(int32_t(index))) {
                s.Fail(QStringLiteral("delete failed: ") +
                       (s.FailedSinceMark() ? s.LastFailure() : QStringLiteral("no reply")));
                return 1;
            }
            PrintLine(QStringLiteral("deleted %1 %2").arg(MemoryWord(s.gsm.PhoneListType())).arg(index));
            return 0;
        });
}

int RunShow(const QStringList& aArgs)
{
    // Needs no modem. Help is checked before parsing, so -h or --help anywhere prints the usage
    // even next to bad options.
    if (WantsHelp(aArgs)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    ParsedArgs args;
    QString error;
    if (!ParseOptions(aArgs, {{"json", false}}, args, error)) return UsageError("show", error);
    // Exactly one non-empty positional word is accepted; none or two are usage errors.
    if (args.positional.size() != 1 || args.positional[0].isEmpty())
        return UsageError("show", QStringLiteral("one FILE is needed"));
    qp::TqpPhoneBook book;
    if (!book.LoadFromFile(args.positional[0])) {
        std::fprintf(stderr, "qpgsm phonebook show: cannot read %s\n", args.positional[0].toUtf8().constData());
        return 1;
    }
    PrintBook(book, args.has("json"));
    return 0;
}

int RunPhonebook(const QStringList& aArgs)
{
    // value(0) yields an empty string on an empty list. No sub-command therefore prints the usage
    // to stderr with status 2, and no "unknown" line.
    const QString sub = aArgs.value(0);
    const QStringList rest = aArgs.mid(1);
    if (sub == QLatin1String("read")) return RunRead(rest);
    if (sub == QLatin1String("write")) return RunWrite(rest);
    if (sub == QLatin1String("delete")) return RunDelete(rest);
    if (sub == QLatin1String("show")) return RunShow(rest);
    // Help is recognised only as the first word here; later positions belong to the sub-commands.
    const bool help = sub == QLatin1String("--help") || sub == QLatin1String("-h");
    if (!help && !sub.isEmpty())
        std::fprintf(stderr, "qpgsm phonebook: unknown sub-command '%s'\n", sub.toUtf8().constData());
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
}

// This static object registers the command during static initialisation, before main runs.
const CommandRegistrar phonebookCmd({"phonebook", "read, write or delete phone-book records; show a phone-book file",
                                     &RunPhonebook});

}  // namespace
