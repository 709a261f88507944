// A named pipe that nobody writes to, for tests of readers that must refuse it at once. A reader that
// opens it and waits for a writer is released after a bound (a writer opens and closes the pipe), so such
// a test fails instead of hanging.
#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace qptest {

class NamedPipe {
public:
    explicit NamedPipe(const QString& aPath) : path(aPath)
    {
        made = ::mkfifo(QFile::encodeName(aPath).constData(), 0600) == 0;
    }

    // Runs aRead on another thread; true when it returned within aMs without anyone writing to the pipe.
    bool ReturnsAtOnce(const std::function<void()>& aRead, int aMs = 3000) const
    {
        auto done = std::async(std::launch::async, aRead);
        if (done.wait_for(std::chrono::milliseconds(aMs)) == std::future_status::ready) return true;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);  // end of file for the waiting reader
        done.wait();
        return false;
    }

    const QString path;
    bool made = false;
};

}  // namespace qptest
