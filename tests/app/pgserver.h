// A throwaway PostgreSQL server for tests, one per test process, started on first use and stopped at exit.
//
// It runs Debian's postgres (/usr/lib/postgresql/<version>/bin, the newest; or QP_PG_BINDIR; or PATH) on a
// fresh folder under /tmp, listening on 127.0.0.1 at a free port with its socket in that folder, so two test
// processes (ctest -j2, or the sanitizer and the normal build) never meet. The folder's cluster is a copy of
// one that initdb made once for all the test processes of the user and that PostgreSQL (a folder under /tmp
// kept for later runs): every test case is a process of its own, and initdb costs most of a server's start,
// a copy a tenth of it. Run as root (CI), initdb, the copy and the server run as the system user "postgres"
// (initdb refuses root). The superuser is "qp" with a password made up with that cluster, checked with SCRAM
// over TCP. The server is started with a parent-death signal, so it does not outlive a test process that
// crashes.
//
// A test that cannot have the server fails with the reason (Error()): no initdb, no postgres user, initdb
// or the server failing (their output is in Error()).
#pragma once

#include <libpq-fe.h>

#include "silentserver.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qptest {

class PgServer {
public:
    // The process's server, started on the first call.
    static PgServer& Shared()
    {
        static PgServer server;
        return server;
    }

    bool Ok() const { return fError.empty(); }
    const std::string& Error() const { return fError; }
    int Port() const { return fPort; }
    const std::string& User() const { return fUser; }
    const std::string& Password() const { return fPassword; }

    // "host=127.0.0.1 port=N dbname=postgres user=qp password=..." with the given password.
    std::string ConnString(const std::string& aPassword) const
    {
        return "host=127.0.0.1 port=" + std::to_string(fPort) + " dbname=postgres user=" + fUser +
               " password=" + aPassword;
    }
    std::string ConnString() const { return ConnString(fPassword); }
    std::string Uri() const
    {
        return "postgresql://" + fUser + ":" + fPassword + "@127.0.0.1:" + std::to_string(fPort) + "/postgres";
    }

    // Stops the server (fast shutdown) and starts it again on the same port and data: a store that goes
    // away and comes back. Resume returns false with Error() set when it does not come back.
    void Stop()
    {
        if (fPid <= 0) return;
        ::kill(fPid, SIGINT);
        if (!WaitExit(fPid, 15000)) {
            ::kill(fPid, SIGKILL);
            WaitExit(fPid, 5000);
        }
        fPid = -1;
    }
    bool Resume()
    {
        if (fPid > 0) return true;
        const pid_t pid = SpawnServer(fPort);
        const std::string probe =
            "host=127.0.0.1 port=" + std::to_string(fPort) + " dbname=postgres connect_timeout=2 user=" + fUser;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (PQping(probe.c_str()) == PQPING_OK) {
                fPid = pid;
                return true;
            }
            if (WaitExit(pid, 0)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        fError = "postgres did not start again:\n" + Log();
        return false;
    }

    // A streaming standby of this server, made once: pg_basebackup -R into the server's folder and a
    // postgres started on it at a free port (a hot standby that streams from this server). Its port, or 0
    // with Error() set. It stops with the server.
    int StandbyPort()
    {
        if (fStandbyPort > 0 || !Ok()) return fStandbyPort;
        int status = 0;
        const pid_t backup = Spawn({fBin + "/pg_basebackup", "-d", ConnString() + " connect_timeout=10", "-D",
                                    fDir + "/standby", "-R", "-X", "stream", "--no-sync"},
                                   false);
        if (backup < 0 || !WaitExit(backup, 120000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fError = "pg_basebackup failed:\n" + Log();
            return 0;
        }
        const int port = FreePort();
        const pid_t pid = Spawn({fBin + "/postgres", "-D", fDir + "/standby", "-p", std::to_string(port), "-k", fDir,
                                 "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "max_connections=60"},
                                true);
        const std::string probe =
            "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres connect_timeout=2 user=" + fUser;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (PQping(probe.c_str()) == PQPING_OK) {
                fStandbyPid = pid;
                fStandbyPort = port;
                return port;
            }
            if (WaitExit(pid, 0)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!WaitExit(pid, 0)) {
            ::kill(pid, SIGKILL);
            WaitExit(pid, 5000);
        }
        fError = "the standby did not start:\n" + Log();
        return 0;
    }
    // The connection string of the standby (StandbyPort first).
    std::string StandbyConnString() const
    {
        return "host=127.0.0.1 port=" + std::to_string(fStandbyPort) + " dbname=postgres user=" + fUser +
               " password=" + fPassword;
    }

    ~PgServer()
    {
        if (fStandbyPid > 0) {
            ::kill(fStandbyPid, SIGINT);
            if (!WaitExit(fStandbyPid, 15000)) {
                ::kill(fStandbyPid, SIGKILL);
                WaitExit(fStandbyPid, 5000);
            }
        }
        if (fPid > 0) {
            ::kill(fPid, SIGINT);  // fast shutdown
            if (!WaitExit(fPid, 15000)) {
                ::kill(fPid, SIGKILL);
                WaitExit(fPid, 5000);
            }
        }
        if (!fDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(fDir, ignored);
        }
    }

private:
    PgServer() { fError = Start(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    static std::string FindBinDir()
    {
        namespace fs = std::filesystem;
        if (const char* dir = std::getenv("QP_PG_BINDIR"); dir && *dir) return dir;
        std::error_code ec;
        std::string best;
        int bestVersion = -1;
        for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string bin = (entry.path() / "bin").string();
            const int version = std::atoi(entry.path().filename().c_str());
            if (version > bestVersion && ::access((bin + "/initdb").c_str(), X_OK) == 0 &&
                ::access((bin + "/postgres").c_str(), X_OK) == 0) {
                best = bin;
                bestVersion = version;
            }
        }
        if (!best.empty()) return best;
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (dir.empty() || ::access((dir + "/initdb").c_str(), X_OK) != 0) continue;
            const fs::path real = fs::canonical(dir + "/initdb", ec);
            if (!ec && ::access((real.parent_path() / "postgres").c_str(), X_OK) == 0) return real.parent_path();
        }
        return {};
    }

    static bool WaitExit(pid_t aPid, int aMs, int* aStatus = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
        while (true) {
            int status = 0;
            const pid_t r = ::waitpid(aPid, &status, WNOHANG);
            if (r == aPid || r < 0) {
                if (aStatus) *aStatus = status;
                return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string Log() const
    {
        std::ifstream in(fDir + "/server.log");
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        return s.size() > 4000 ? s.substr(s.size() - 4000) : s;
    }

    // Starts aArgv as the server's user, output appended to server.log. Returns the child's pid.
    pid_t Spawn(const std::vector<std::string>& aArgv, bool aDieWithParent)
    {
        std::vector<char*> argv;
        for (const std::string& a : aArgv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        static char cLocale[] = "LC_ALL=C";
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PG", 2) != 0 && std::strncmp(*e, "LC_ALL=", 7) != 0) envp.push_back(*e);
        envp.push_back(cLocale);
        envp.push_back(nullptr);
        const std::string log = fDir + "/server.log";
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // Child: only async-signal-safe calls from here on.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (fRunAsRoot) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(fGid) != 0 || ::setuid(fUid) != 0) ::_exit(125);
        }
        // After setuid, which clears it: the server ends when the test process does.
        if (aDieWithParent) ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    pid_t SpawnServer(int aPort)
    {
        return Spawn({fBin + "/postgres", "-D", fDir + "/data", "-p", std::to_string(aPort), "-k", fDir, "-c",
                      "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "max_connections=60"},
                     true);
    }

    std::string Start()
    {
        const std::string bin = FindBinDir();
        if (bin.empty() || ::access((bin + "/initdb").c_str(), X_OK) != 0)
            return "initdb not found (looked in " +
                   (bin.empty() ? std::string("/usr/lib/postgresql/*/bin and PATH") : bin) +
                   "): install the Debian package postgresql (./quellpost.sh test installs it)";
        char dirTemplate[] = "/tmp/qp-pg-XXXXXX";
        if (!::mkdtemp(dirTemplate)) return "cannot create a folder under /tmp";
        fDir = dirTemplate;
        fRunAsRoot = ::geteuid() == 0;
        if (fRunAsRoot) {
            const passwd* user = ::getpwnam("postgres");
            if (!user)
                return "running as root, initdb needs an unprivileged user and the system user \"postgres\" is "
                       "missing (the Debian package postgresql creates it)";
            fUid = user->pw_uid;
            fGid = user->pw_gid;
            if (::chown(fDir.c_str(), fUid, fGid) != 0) return "cannot hand " + fDir + " to the user postgres";
        }
        std::string made;
        const std::string cluster = Template(bin, &made);
        if (cluster.empty()) return made;
        {
            std::ifstream in(cluster + "/password");
            std::getline(in, fPassword);
        }
        if (fPassword.empty()) return "no password in " + cluster;
        int status = 0;
        const pid_t copy = Spawn({"/bin/cp", "-a", cluster + "/data", fDir + "/data"}, false);
        if (copy < 0 || !WaitExit(copy, 120000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the copy of " + cluster + " failed:\n" + Log();

        std::string lastLog;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = FreePort();
            fBin = bin;
            const pid_t pid = SpawnServer(port);
            if (pid < 0) return "cannot start postgres";
            const std::string probe =
                "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres connect_timeout=2 user=" + fUser;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < end) {
                if (PQping(probe.c_str()) == PQPING_OK) {
                    fPid = pid;
                    fPort = port;
                    return {};
                }
                if (WaitExit(pid, 0)) break;  // it ended: most likely the port was taken meanwhile
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!WaitExit(pid, 0)) {
                ::kill(pid, SIGKILL);
                WaitExit(pid, 5000);
            }
            lastLog = Log();
        }
        return "postgres did not start:\n" + lastLog;
    }

    // The cluster that initdb made once for the test processes of this user and the PostgreSQL of aBin: its
    // folder, holding data/ and the superuser's password in the file password; or empty with the reason in
    // aError. The first process that needs it makes it, the others wait on a lock; it is made in a folder of
    // its own and renamed into place, so a process that dies meanwhile leaves nothing half made.
    std::string Template(const std::string& aBin, std::string* aError)
    {
        const std::string name = "/tmp/qp-pg-template-" + std::to_string(::geteuid()) + "-" +
                                 std::to_string(std::hash<std::string>{}(aBin) % 1000000007);
        const int lock = ::open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            if (lock >= 0) ::close(lock);
            *aError = "cannot lock " + name + ".lock";
            return {};
        }
        if (!IsTemplate(name)) *aError = MakeTemplate(aBin, name);
        ::close(lock);
        return aError->empty() ? name : std::string();
    }

    // A finished cluster of the expected owner (the user postgres as root, else ourselves), not readable by
    // others.
    bool IsTemplate(const std::string& aName) const
    {
        struct stat folder {};
        const uid_t owner = fRunAsRoot ? fUid : ::geteuid();
        return ::lstat(aName.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == owner &&
               (folder.st_mode & 077) == 0 && ::access((aName + "/data/PG_VERSION").c_str(), F_OK) == 0 &&
               ::access((aName + "/password").c_str(), F_OK) == 0;
    }

    std::string MakeTemplate(const std::string& aBin, const std::string& aName)
    {
        std::error_code ignored;
        std::filesystem::remove_all(aName, ignored);
        std::string folder = aName + ".XXXXXX";
        if (!::mkdtemp(folder.data())) return "cannot create " + folder;
        std::mt19937_64 random{std::random_device{}()};
        std::stringstream password;
        password << "pw-" << std::hex << random();
        const std::string pwfile = folder + "/password";
        {
            std::ofstream out(pwfile);
            out << password.str() << "\n";
        }
        ::chmod(pwfile.c_str(), 0600);
        if (fRunAsRoot && (::chown(folder.c_str(), fUid, fGid) != 0 || ::chown(pwfile.c_str(), fUid, fGid) != 0))
            return "cannot hand " + folder + " to the user postgres";
        int status = 0;
        const pid_t initdb = Spawn({aBin + "/initdb", "-D", folder + "/data", "-U", fUser, "--pwfile=" + pwfile,
                                    "--auth=scram-sha-256", "-E", "UTF8", "--no-locale", "--no-sync"},
                                   false);
        if (initdb < 0 || !WaitExit(initdb, 180000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::filesystem::remove_all(folder, ignored);
            return "initdb failed:\n" + Log();
        }
        if (::rename(folder.c_str(), aName.c_str()) != 0) {
            std::filesystem::remove_all(folder, ignored);
            return "cannot rename " + folder + " to " + aName;
        }
        return {};
    }

    std::string fError;
    std::string fBin;
    std::string fDir;
    std::string fUser = "qp";
    std::string fPassword;
    bool fRunAsRoot = false;
    uid_t fUid = 0;
    gid_t fGid = 0;
    pid_t fPid = -1;
    int fPort = 0;
    pid_t fStandbyPid = -1;
    int fStandbyPort = 0;
};

}  // namespace qptest
