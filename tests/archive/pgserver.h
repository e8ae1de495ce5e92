// Test helper: a PostgreSQL server of the test's own, made with initdb in a
// temporary folder and listening only on a Unix socket there; as the postgres user
// when the test runs as root (the server refuses root). Stopped and removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::test {

class PgServer {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

    // password: the server asks every login for it (the user kestrel's); none: it trusts every login.
    explicit PgServer(const std::string& password = {}) {
        // A short path: the socket's name must fit in 107 bytes.
        char name[] = "/tmp/kpgXXXXXX";
        if (::mkdtemp(name) == nullptr) return;
        folder_ = name;
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("postgres");
            if (user == nullptr) return;
            owner_ = user->pw_uid;
            if (::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) return;
        }
        port_ = 20000 + static_cast<int>(::getpid() % 20000);
        std::vector<std::string> initdb = {std::string(kBin) + "/initdb", "-D", (folder_ / "data").string(), "-U",
                                           "kestrel", "-N", "--no-instructions", "-E", "UTF8", "-A", "trust"};
        if (!password.empty()) {
            const auto file = folder_ / "password";
            std::FILE* out = std::fopen(file.c_str(), "w");
            if (out == nullptr) return;
            std::fputs(password.c_str(), out);
            std::fclose(out);
            initdb.back() = "scram-sha-256";
            initdb.push_back("--pwfile=" + file.string());
        }
        made_ = Run(initdb);
    }
    ~PgServer() {
        if (running_) Stop();
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool Made() const { return made_; }
    bool Start() {
        running_ = Run({std::string(kBin) + "/pg_ctl", "-D", (folder_ / "data").string(), "-l",
                        (folder_ / "log").string(), "-w", "-o",
                        "-k " + folder_.string() + " -c listen_addresses= -p " + std::to_string(port_) +
                            " -c fsync=off",
                        "start"});
        return running_;
    }
    // Immediate: as a server that crashes or whose machine goes away.
    bool Stop() {
        const bool ok = Run({std::string(kBin) + "/pg_ctl", "-D", (folder_ / "data").string(), "-m", "immediate", "-w",
                             "stop"});
        running_ = false;
        return ok;
    }
    std::string Url() const { return Url("kestrel", "", "postgres"); }
    // The address for a user, a password (empty: none in the address) and a database.
    std::string Url(const std::string& user, const std::string& password, const std::string& database) const {
        return "postgresql://" + user + (password.empty() ? "" : ":" + password) + "@/" + database +
               "?host=" + folder_.string() + "&port=" + std::to_string(port_);
    }

private:
    // Runs a server program as the server's user and waits for it.
    bool Run(const std::vector<std::string>& args) {
        std::vector<std::string> all;
        if (owner_ != 0) all = {"/usr/sbin/runuser", "-u", "postgres", "--"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The server's output is in its log; keep the test's output clean.
            if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path folder_;
    uid_t owner_ = 0;
    int port_ = 0;
    bool made_ = false;
    bool running_ = false;
};

}  // namespace kestrel::test
