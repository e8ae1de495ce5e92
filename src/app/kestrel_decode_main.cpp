// kestrel-decode: the batch and live decoder for scripts and unattended stations.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <new>

#include "batch.h"
#include "fdoutput.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    kestrel::FdOutputBuffer standardOutput(STDOUT_FILENO);
    int status = kestrel::kExitFileError;
    {
        std::ostream out(&standardOutput);
        try {
            status = kestrel::RunBatch(args, out, std::cerr);
        } catch (const std::bad_alloc&) {
            std::cerr << "kestrel-decode: out of memory\n";
            status = kestrel::kExitFileError;
        }
    }
    // A write that failed was said by RunBatch; the close is checked here.
    const int writeError = standardOutput.Error();
    if (!standardOutput.Close() && writeError == 0) {
        std::cerr << "kestrel-decode: cannot write to standard output: " << std::strerror(standardOutput.Error())
                  << "\n";
        status = kestrel::kExitFileError;
    }
    return status;
}
