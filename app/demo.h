// The demo: the product end to end on a machine without a modem. It makes a demo folder, starts the
// virtual modem (qp-modemsim) there, writes a utils.ini that opens its port with model detection and runs
// the start-up checks, two administrators, connection entries that succeed and fail (SQLite files), and a
// watched folder with example message files; then runs the service once and prints what the virtual modem
// received, message by message, decoded. It never opens a real port.
#pragma once

#include <QString>

#include <functional>

namespace qp {

class TQuellpostApp;

struct TDemoOptions {
    QString folder;  // empty: a new temporary folder
};

// Prepares the demo folder and starts the virtual modem; false with *aError set when it cannot.
// On success *aModemPid is the simulator's process id (stopped by StopDemoModem).
class TDemo {
public:
    TDemo();
    ~TDemo();
    bool Prepare(const QString& aFolder, QString* aError);
    QString Folder() const { return fFolder; }
    QString ModemDevice() const { return fDevice; }
    // What the virtual modem received, decoded, one block per message.
    QString OutboxReport() const;
    void StopModem();
    // Where the simulator program is: beside this program, in the build tree, or on PATH.
    static QString FindModemSimulator();

private:
    // Starts the virtual modem with its link at aLink; fDevice is the device it named.
    bool StartModem(const QString& aLink, QString* aError);
    struct Impl;
    Impl* d;
    QString fFolder;
    QString fDevice;
};

// quellpost --demo: prepare the folder, make the application there (working directory and settings folder)
// and run it with aRun — by default the service once, without a window — then print the modem's outbox.
// Returns aRun's status, or 1 when the demo could not be prepared.
int RunDemo(const TDemoOptions& aOptions, const std::function<int(TQuellpostApp&)>& aRun = {});

}  // namespace qp
