// Test helper: kestrel-decode run as its own process, with its standard output
// sent to a path (a file, /dev/full, or a named pipe the test reads from).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrel::test {

// The exit status and what it said on standard error.
struct ProgramRun {
    int status = -1;
    std::string err;
};

inline pid_t StartProgram(const std::vector<std::string>& args, const std::string& stdoutPath,
                          const std::filesystem::path& errPath) {
    const std::string program = std::string(KESTREL_BINARY_DIR) + "/src/app/kestrel-decode";
    const pid_t pid = fork();
    if (pid == 0) {
        const int outFd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0) _exit(127);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

inline ProgramRun WaitProgram(pid_t pid, const std::filesystem::path& errPath) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    std::ifstream in(errPath, std::ios::binary);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
            std::string(std::istreambuf_iterator<char>(in), {})};
}

inline ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& stdoutPath,
                             const std::filesystem::path& errPath) {
    return WaitProgram(StartProgram(args, stdoutPath, errPath), errPath);
}

}  // namespace kestrel::test
