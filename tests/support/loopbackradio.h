// Test helper: sound cards of a test's own. ALSA reads a configuration in the
// test's folder (ALSA_CONFIG_PATH) that may load the tests' loopback plugin
// (tests/modem/loopbackpcm.cpp, built as KESTREL_ALSA_LOOPBACK): a capture device
// with a clock, fed with samples through a FIFO by a writer thread. When the
// writer has written all and closed the FIFO, the device is gone, as a USB sound
// card pulled out.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::test {

class LoopbackRadio {
public:
    // folder: where the configuration and the FIFO are made.
    explicit LoopbackRadio(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::signal(SIGPIPE, SIG_IGN);  // a writer whose reader is gone gets EPIPE
    }
    ~LoopbackRadio() {
        if (writer_.joinable()) writer_.join();
        ::unsetenv("ALSA_CONFIG_PATH");
    }
    LoopbackRadio(const LoopbackRadio&) = delete;
    LoopbackRadio& operator=(const LoopbackRadio&) = delete;

    // Points ALSA at a configuration holding only these devices (and the
    // loopback plugin's type, kestrel_loopback).
    void Configure(const std::string& devices) {
        const std::string path = (folder_ / "asound.conf").string();
        std::ofstream(path) << "pcm_type.kestrel_loopback { lib \"" KESTREL_ALSA_LOOPBACK "\" }\n" << devices;
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }

    // A loopback device `name` fed from a FIFO; the writer thread writes the
    // samples once the device opens the FIFO, then closes it. settings: the
    // plugin's own ("speed 4", "rate 22050").
    void Play(const std::vector<int16_t>& samples, const std::string& settings = "",
              const std::string& name = "radio") {
        const std::string fifo = (folder_ / (name + ".fifo")).string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Configure("pcm." + name + " { type kestrel_loopback fifo \"" + fifo + "\" " + settings + " }\n");
        writer_ = std::thread([fifo, samples] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            const auto* bytes = reinterpret_cast<const char*>(samples.data());
            size_t left = samples.size() * 2;
            while (fd >= 0 && left > 0) {
                const ssize_t put = ::write(fd, bytes, left);
                if (put <= 0) break;
                bytes += put;
                left -= static_cast<size_t>(put);
            }
            if (fd >= 0) ::close(fd);
        });
    }

private:
    std::filesystem::path folder_;
    std::thread writer_;
};

}  // namespace kestrel::test
