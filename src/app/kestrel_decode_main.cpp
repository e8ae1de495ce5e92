// kestrel-decode: the batch decoder for scripts and unattended stations.
#include <iostream>

#include "batch.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kestrel::RunBatch(args, std::cout, std::cerr);
}
