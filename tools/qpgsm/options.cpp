/*
 * Turns raw process words into QStrings and parses a sub-command's options against its OptionSpec
 * list. main calls ArgumentsFromUtf8 first, which rejects any word that is not valid UTF-8.
 * ParseOptions then runs QCommandLineParser over those words, rewords its errors, refuses repeated
 * options, and fills ParsedArgs with option values and positional words. WantsHelp is a plain scan
 * for -h or --help.
 */
#include "options.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cstring>

namespace qpgsm {

namespace {

// The option as the user typed it, for the error text: "--colour", or the whole "-x..." word.
QString AsTyped(const QStringList& aArgs, const QString& aName)
{
    // The first pass looks for the long form, bare or with "=value", and stops at "--", after
    // which words are positional.
    for (const QString& a : aArgs) {
        if (a == QLatin1String("--")) break;
        if (a == QLatin1String("--") + aName || a.startsWith(QLatin1String("--") + aName + u'='))
            return QLatin1String("--") + aName;
    }
    // Compacted short words are split by the parser into letters. For example, an unknown "q" from
    // "-vq" is reported as the whole word "-vq".
    for (const QString& a : aArgs) {
        if (a == QLatin1String("--")) break;
        if (a.startsWith(u'-') && !a.startsWith(QLatin1String("--")) && a.contains(aName)) return a;
    }
    return QLatin1String("--") + aName;
}

}  // namespace

bool ParseOptions(const QStringList& aArgs, const std::vector<OptionSpec>& aSpecs, ParsedArgs& aOut, QString& aError)
{
    QCommandLineParser parser;
    for (const OptionSpec& s : aSpecs) {
        QCommandLineOption option(QString::fromLatin1(s.name));
        if (s.takesValue) option.setValueName(QStringLiteral("VALUE"));
        parser.addOption(option);
    }
    // The parser treats the first element as the program name, so one is prepended.
    if (!parser.parse(QStringList{QStringLiteral("qpgsm")} + aArgs)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            aError = QStringLiteral("unknown option '%1'").arg(AsTyped(aArgs, unknown.first()));
            return false;
        }
        // The parser's own texts for the two other mistakes, in the words qpgsm has always used.
        static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
        static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.*)'\\.$"));
        const QString text = parser.errorText();
        if (const auto m = missing.match(text); m.hasMatch())
            aError = QStringLiteral("%1 needs a value").arg(m.captured(1));
        else if (const auto u = unexpected.match(text); u.hasMatch())
            aError = QStringLiteral("%1 takes no value").arg(u.captured(1));
        else
            aError = text;
        return false;
    }
    const QStringList seen = parser.optionNames();
    for (const OptionSpec& s : aSpecs) {
        const QString name = QString::fromLatin1(s.name);
        // optionNames lists every occurrence. For example, "--mem sim --mem phone" gives "--mem
        // given twice".
        if (seen.count(name) > 1) {
            aError = QStringLiteral("--%1 given twice").arg(name);
            return false;
        }
        // Flags are stored with an empty value; options not given get no entry.
        if (parser.isSet(name)) aOut.values.insert(name, s.takesValue ? parser.value(name) : QString());
    }
    aOut.positional = parser.positionalArguments();
    return true;
}

bool WantsHelp(const QStringList& aArgs)
{
    return aArgs.contains(QLatin1String("-h")) || aArgs.contains(QLatin1String("--help"));
}

std::optional<QStringList> ArgumentsFromUtf8(int argc, char** argv, int aFirst, QString& aError)
{
    QStringList out;
    for (int i = aFirst; i < argc; ++i) {
        // A fresh stateless decoder per word, so hasError refers to this word alone.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString word = decoder(QByteArrayView(argv[i], qsizetype(std::strlen(argv[i]))));
        if (decoder.hasError()) {
            // Name the option whose value it is, when it is one.
            const QString previous = out.isEmpty() ? QString() : out.last();
            const char* eq = std::strchr(argv[i], '=');
            // In "--name=value" with a readable name part, the error names that option.
            if (std::strncmp(argv[i], "--", 2) == 0 && eq && QByteArrayView(argv[i], eq - argv[i]).isValidUtf8())
                aError =
                    QStringLiteral("the value of %1 is not valid UTF-8").arg(QString::fromUtf8(argv[i], eq - argv[i]));
            else if (previous.startsWith(QLatin1String("--")) && previous.size() > 2 && !previous.contains(u'='))
                aError = QStringLiteral("the value of %1 is not valid UTF-8").arg(previous);
            else
                aError = QStringLiteral("argument %1 is not valid UTF-8").arg(i - aFirst + 1);
            return std::nullopt;
        }
        out.append(word);
    }
    return out;
}

}  // namespace qpgsm
