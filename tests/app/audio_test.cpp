// kestrel-decode over a radio's audio: the options and what they refuse.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "request.h"

namespace kestrel {
namespace {

TEST(AudioOptions, WhatTheyTakeAndRefuse) {
    const auto parsed = ParseRequest({"--audio", "-", "--rate", "48000", "--modem", "g3ruh9600", "--audio-start",
                                      "2026-06-01T12:00:00Z", "--record", "r.kss", "--duration", "5", "--counts"});
    ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << std::get<Answer>(parsed).text;
    const Request& request = std::get<Request>(parsed);
    EXPECT_EQ(request.audio, "-");
    EXPECT_EQ(request.audioRate, 48000);
    EXPECT_EQ(request.modem, "g3ruh9600");
    EXPECT_EQ(request.audioStartMs, 1'780'315'200'000);
    EXPECT_TRUE(request.Live());
    const auto device = ParseRequest({"--audio-device", "plughw:CARD=Loopback,DEV=1", "--packet-log"});
    ASSERT_TRUE(std::holds_alternative<Request>(device));
    EXPECT_EQ(std::get<Request>(device).modem, "afsk1200");  // the default
    EXPECT_TRUE(std::holds_alternative<Request>(ParseRequest({"--list-audio-devices"})));

    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--audio", "-"}, "--audio - needs --rate N (samples a second)"},
        {{"--audio", "-", "--rate", "8000.5"}, "--rate needs whole samples a second, up to 384000, not 8000.5"},
        {{"--audio", "pass.wav", "--rate", "8000"}, "--rate goes with --audio -"},
        {{"--audio-device", "default", "--rate", "8000"}, "--rate goes with --audio -"},
        {{"--modem", "afsk1200", "pass.kss"}, "--modem goes with --audio or --audio-device"},
        {{"--audio", "pass.wav", "--modem", "bpsk1200"}, "--modem needs afsk1200 or g3ruh9600"},
        {{"--audio-device", "default", "--audio-start", "2026-06-01"}, "--audio-start goes with --audio"},
        {{"--audio", "pass.wav", "--audio-start", "2026-02-30"},
         "--audio-start needs a time such as 2026-06-01T12:00:00Z, not 2026-02-30"},
        {{"--audio", "pass.wav", "--kiss-tcp", "127.0.0.1:8001"},
         "--serial, --kiss-tcp, --audio and --audio-device exclude each other"},
        {{"--audio", "pass.wav", "--audio-device", "default"},
         "--serial, --kiss-tcp, --audio and --audio-device exclude each other"},
        {{"--audio", "pass.wav", "more.wav"}, "--audio takes one FILE"},
        {{"--audio-device", "default", "pass.kss"}, "--audio-device takes no FILE"},
        {{"--audio-device"}, "--audio-device needs a device name (see --list-audio-devices)"},
        {{"--list-audio-devices", "--counts"}, "--list-audio-devices takes no other option"},
        {{"--record", "r.kss", "pass.kss"}, "--record goes with --serial, --kiss-tcp, --audio or --audio-device"},
    };
    for (const Case& c : cases) {
        const auto answer = ParseRequest(c.args);
        ASSERT_TRUE(std::holds_alternative<Answer>(answer)) << c.says;
        EXPECT_EQ(std::get<Answer>(answer).status, kExitUsage);
        EXPECT_EQ(std::get<Answer>(answer).text,
                  "kestrel-decode: " + c.says + "\nTry 'kestrel-decode --help' for more information.\n");
    }
}

}  // namespace
}  // namespace kestrel
