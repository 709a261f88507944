// qpgsm: command-line access to the modem engine.
#include "command.h"
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qpgsm {

// The function-local static exists whenever a registrar in any file's static initialiser first
// calls this, whatever the order files are initialised in.
static std::vector<Command>& registry()
{
    static std::vector<Command> list;
    return list;
}

CommandRegistrar::CommandRegistrar(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

int& processArgc()
{
    static int argc = 0;
    return argc;
}

char**& processArgv()
{
    static char** argv = nullptr;
    return argv;
}

}  // namespace qpgsm

static void usage(FILE* out)
{
    std::fprintf(out, "usage: qpgsm COMMAND [ARGS...]\n\ncommands:\n");
    // A sorted copy, so the usage lists commands by name, whatever order they registered in.
    auto list = qpgsm::commands();
    std::sort(list.begin(), list.end(),
              [](const qpgsm::Command& a, const qpgsm::Command& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const auto& c : list) std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
}

int main(int argc, char** argv)
{
    qpgsm::processArgc() = argc;
    qpgsm::processArgv() = argv;
    // No command prints the usage to stderr with status 2; an explicit --help or -h prints it to
    // stdout with status 0.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const auto& c : qpgsm::commands()) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        QString error;
        // Only the words after the command name are decoded; a word that is not valid UTF-8 ends
        // with status 2.
        const std::optional<QStringList> args = qpgsm::ArgumentsFromUtf8(argc, argv, 2, error);
        if (!args) {
            std::fprintf(stderr, "qpgsm %s: %s\n", c.name, error.toUtf8().constData());
            return 2;
        }
        return c.run(*args);
    }
    std::fprintf(stderr, "qpgsm: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}
