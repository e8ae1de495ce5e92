// The batch decoder: outputs, CSV files, exit status and messages.
#include "batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "csvexport.h"
#include "framebuilder.h"

namespace kestrel {
namespace {

using test::FrameBuilder;
using test::Hex;
using test::KissFile;
namespace fs = std::filesystem;

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrel_batch_" + std::string(::testing::UnitTest::GetInstance()
                                                                               ->current_test_info()
                                                                               ->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const auto frame1 = FrameBuilder(1).Packet(171, 833630400, Hex("FF 38 1C E8")).Padding().Build();
        const auto frame2 = FrameBuilder(2)
                                .Packet(103, 833630405, Hex("00 00 7F 80"), 1, 4)
                                .Packet(12, 833630405, Hex("01"))
                                .Padding()
                                .Build();
        pass_ = Write("pass.kss", KissFile({frame1, frame2, frame2}));
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    int Run(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        return RunBatch(args, out_, err_);
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
    std::string pass_;
    std::ostringstream out_, err_;
};

TEST_F(BatchTest, LogsAndCounts) {
    ASSERT_EQ(Run({"--counts", pass_}), kExitOk);
    EXPECT_EQ(out_.str(), "0: 2\n12: 1\n103: 1\n171: 1\n");

    ASSERT_EQ(Run({"--packet-log", pass_}), kExitOk);
    EXPECT_EQ(out_.str(),
              "offset: 22 | SPLEN: 4 | REAL_TIME | 0 | 2026-06-01 12:00:00 | OBC_0 | 171 (TmEpsCtrlBatteryPowerTemp)\n"
              "offset: 22 | SPLEN: 4 | BUS_HISTORY | 0 | 2026-06-01 12:00:05 | OBC_0 | 103 (OBCTemperature)\n"
              "offset: 37 | SPLEN: 1 | REAL_TIME | 0 | 2026-06-01 12:00:05 | OBC_0 | 12 (StdTmPDH)\n");

    ASSERT_EQ(Run({"--frame-log", pass_}), kExitOk);
    const std::string log = out_.str();
    EXPECT_TRUE(log.starts_with("001 | ")) << log;
    EXPECT_NE(log.find("...\r\n003 | "), std::string::npos);
}

TEST_F(BatchTest, SummaryAndFilesInOrder) {
    ASSERT_EQ(Run({pass_, pass_}), kExitOk);
    const std::string summary = out_.str();
    EXPECT_NE(summary.find("Files: 2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Frames: 6"), std::string::npos) << summary;
    EXPECT_NE(summary.find("171 TmEpsCtrlBatteryPowerTemp: 2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("2026-06-01 12:00:00 -> 2026-06-01 12:00:05"), std::string::npos) << summary;
}

TEST_F(BatchTest, CsvFiles) {
    const fs::path out = dir_ / "csv" / "deep";
    ASSERT_EQ(Run({"--csv", out.string(), pass_}), kExitOk) << err_.str();
    const std::string battery = Read(out / "171_TmEpsCtrlBatteryPowerTemp.csv");
    EXPECT_TRUE(battery.starts_with("record,timestamp,time,I2C Current (mA),Batt A Volt (V),")) << battery;
    EXPECT_NE(battery.find("\r\n1,833630400,2026-06-01 12:00:00,-200,7.4,"), std::string::npos) << battery;
    const std::string temps = Read(out / "103_OBCTemperature.csv");
    EXPECT_NE(temps.find("1,833630405,2026-06-01 12:00:05,0,100.000000025,-100.7874016,"), std::string::npos)
        << temps;
    // Equal captions in one file are made unique.
    const std::string aocs = Read(out / "131_TmAocsStateEstimationA.csv");
    EXPECT_NE(aocs.find("MagField X (nT),"), std::string::npos);
    EXPECT_NE(aocs.find("MagField X (nT) #2"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
}

TEST_F(BatchTest, ErrorsAndUsage) {
    EXPECT_EQ(Run({}), kExitUsage);
    EXPECT_NE(err_.str().find("Usage:"), std::string::npos);
    EXPECT_EQ(Run({"--bogus", pass_}), kExitUsage);
    EXPECT_EQ(Run({"--csv"}), kExitUsage);
    EXPECT_EQ(Run({"--help"}), kExitOk);
    EXPECT_NE(out_.str().find("--packet-log"), std::string::npos);

    // A missing file is named; the other files are still decoded.
    const std::string missing = (dir_ / "missing.kss").string();
    EXPECT_EQ(Run({"--counts", missing, pass_}), kExitFileError);
    EXPECT_NE(err_.str().find(missing), std::string::npos);
    EXPECT_EQ(out_.str(), "0: 2\n12: 1\n103: 1\n171: 1\n");
    EXPECT_EQ(Run({"--counts", dir_.string()}), kExitFileError);

    // A CSV folder that cannot be made (a file stands in its way) is an error.
    Write("blocker", {1});
    EXPECT_EQ(Run({"--csv", (dir_ / "blocker" / "x").string(), pass_}), kExitFileError);
    EXPECT_FALSE(err_.str().empty());
}

TEST(CsvNames, FileAndColumnNames) {
    EXPECT_EQ(CsvFileName(LayoutOf(TableId::AocsState)), "131_TmAocsStateEstimationA.csv");
    const auto columns = CsvColumnNames(LayoutOf(TableId::ObcTemperature));
    ASSERT_GE(columns.size(), 5u);
    EXPECT_EQ(columns[0], "record");
    EXPECT_EQ(columns[3], "Temp Sensor Set");
    EXPECT_EQ(columns[4], "Deck A Temp 1 (C)");
}

}  // namespace
}  // namespace kestrel
