// Sub-command registry of qpgsm. Each cmd_*.cpp file registers its sub-commands with a static
// CommandRegistrar, so adding a command touches no shared file.
#pragma once

#include <QStringList>

#include <vector>

namespace qpgsm {

struct Command {
    const char* name;     // first argument that selects it, e.g. "pdu"
    const char* summary;  // one line for the usage text
    // args holds the arguments after the command name, checked to be valid UTF-8 (options.h parses
    // them). Returns the process exit status.
    int (*run)(const QStringList& args);
};

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command);
};

const std::vector<Command>& commands();

// The process arguments, for commands that need a QCoreApplication.
int& processArgc();
char**& processArgv();

}  // namespace qpgsm
