// qpgsm's one way of reading a command line: main checks once that every argument is valid UTF-8,
// then each command parses its words with QCommandLineParser through ParseOptions.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qpgsm {

struct OptionSpec {
    const char* name;  // without the leading dashes
    bool takesValue;
};

struct ParsedArgs {
    QMap<QString, QString> values;  // option name -> value ("" for a flag)
    QStringList positional;
    bool has(const char* aName) const { return values.contains(QLatin1String(aName)); }
    QString value(const char* aName) const { return values.value(QLatin1String(aName)); }
};

// --name VALUE, --name=VALUE and positional words ("--" ends the options). False with aError set on a
// usage error: "unknown option '--colour'", "--to needs a value", "--confirm takes no value",
// "--port given twice".
bool ParseOptions(const QStringList& aArgs, const std::vector<OptionSpec>& aSpecs, ParsedArgs& aOut, QString& aError);

// True when -h or --help is among the arguments.
bool WantsHelp(const QStringList& aArgs);

// argv[aFirst..] as text. std::nullopt with aError set when one is not valid UTF-8 ("the value of --text
// is not valid UTF-8", "argument 3 is not valid UTF-8", counted after the command name).
std::optional<QStringList> ArgumentsFromUtf8(int argc, char** argv, int aFirst, QString& aError);

}  // namespace qpgsm
