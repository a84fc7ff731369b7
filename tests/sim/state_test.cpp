// Board state files (what successive runs of the tool see) and the C control API.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/hwio.h"
#include "sim/firmware/firmware.h"
#include "sim/sim_api.h"
#include "sim/state_file_io.h"
#include "sim/testing.h"

namespace {

using sim::Board;
using sim::BoardTest;

// Builds a path from TMPDIR, or /tmp when that is unset, plus the process id and the running
// test's name, so two tests in one process differ as well. Call it only while a test runs, because
// GoogleTest has no current test info outside one.
std::string TempPath(const std::string &name) {
    const char *dir = std::getenv("TMPDIR");
    // ctest runs the tests as parallel processes: keep their files apart.
    return std::string(dir ? dir : "/tmp") + "/bksim-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
}

void WriteFile(const std::string &path, const std::string &text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a following LoadState opens it. Binary mode keeps the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << text;
}

// A model with non-volatile state of its own, as the variable store will have.
struct NvCounter {
    int value = 0;
    // Both callbacks capture this, so the counter must stay at its address for as long as the
    // board may save or load. On loading, a missing key or a non-number makes nlohmann throw, and
    // the value is then left as it was.
    void Attach(Board &b) {
        b.AddStateSection(
            "counter", [this] { return nlohmann::json{{"value", value}}; },
            [this](const nlohmann::json &j) { value = j.at("value").get<int>(); });
    }
};

class StateTest : public BoardTest {
protected:
    // The lock lives beside the state file under the same name plus ".lock", so both go. A test
    // that created neither is fine, as the result of remove is ignored.
    void TearDown() override {
        std::remove(path.c_str());
        std::remove((path + ".lock").c_str());
    }
    std::string path = TempPath("state.json");
};

// Saves a board whose profile, MSRs and one extra section differ from the defaults, then loads the
// file into a board built from the default profile. What matches afterwards can therefore only
// have come from the file.
TEST_F(StateTest, SavedStateComesBackInAFreshBoard) {
    sim::BoardProfile p;
    p.igdPresent = false;
    p.eCores = 4;
    p.msrs.push_back(0xFFFFFFFF);  // a processor with one more MSR
    p.smbusBase = 0xE000;
    p.vrVidModeStrap = false;
    Rebuild(p);
    board.SetMsr(0x1AD, 0x4040404040404242ull);
    // All ones in the highest 32-bit index shows that neither the index nor the full 64-bit value
    // is cut or turned negative on its way through the text file.
    board.SetMsr(0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull);
    NvCounter counter;
    counter.value = 7;
    counter.Attach(board);
    std::string error;
    ASSERT_TRUE(board.SaveState(path, &error)) << error;

    Board fresh;
    sim::BuildStandardBoard(fresh, sim::BoardProfile{});
    // At this point nothing on the fresh board has registered the "counter" section that the file
    // contains, and the load must still succeed.
    ASSERT_TRUE(fresh.LoadState(path, &error)) << error;
    EXPECT_TRUE(fresh.Profile() == p);
    // A read from an absent PCI device gives all ones, so 0xFF here means that igdPresent = false
    // took effect on the devices and not just in the profile.
    EXPECT_EQ(fresh.PciConfig(0, 2, 0)[0], 0xFF) << "the loaded profile rewired the board";
    // Bits 23..16 of EBX in CPUID leaf 1 hold the logical processor count. The default 8 P-cores
    // with two threads each and the 4 E-cores with one give 8 * 2 + 4 = 20.
    EXPECT_EQ(fresh.Cpuid(1, 0).ebx >> 16 & 0xFF, 20u);
    EXPECT_EQ(fresh.Msr(0x1AD), 0x4040404040404242ull);
    EXPECT_EQ(fresh.Msr(0xFFFFFFFF), 0xFFFFFFFFFFFFFFFFull);

    NvCounter restored;
    restored.Attach(fresh);
    // The section reaches the model only now that it is attached, so the file is loaded a second
    // time. The value moves from its initial 0 to the saved 7.
    ASSERT_TRUE(fresh.LoadState(path, &error)) << error;
    EXPECT_EQ(restored.value, 7);
}

// The processor of the profile is the one on the board: a state file whose kept
// variables still name another processor's core counts and default ratios gets the
// profile's, as the processor's reset code writes them at every power-on.
TEST_F(StateTest, TheProfilesProcessorOverridesTheKeptVariables) {
    const char *ap = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
    nlohmann::json state = board.StateJson();  // a default board: 8 P-cores, 8 E-cores
    // Only the profile part is edited. The sections still carry the variables of the 8 + 8 core
    // board, which creates the conflict that the load has to settle.
    state["profile"]["pCores"] = 4;
    state["profile"]["eCores"] = 2;
    // One byte per P-core, lowest byte first: 0x38 is core 0 and 0x3E is core 3. In the variable
    // the ratios follow the two count bytes, so core n is at offset 2 + n and core 3 is at offset
    // 5.
    state["profile"]["pCoreRatioLimits"] = 0x3E3C3A38;
    std::string error;
    ASSERT_TRUE(board.LoadStateJson(state, &error)) << error;
    sim::FirmwareModels *fw = sim::FirmwareOf(board);
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(fw->store.Field(ap, 0, 1), 4u) << "P-cores";
    EXPECT_EQ(fw->store.Field(ap, 1, 1), 2u) << "E-cores";
    EXPECT_EQ(fw->store.Field(ap, 2, 1), 0x38u) << "default ratio of P-core 0";
    EXPECT_EQ(fw->store.Field(ap, 5, 1), 0x3Eu) << "default ratio of P-core 3";

    // The same profile with the kept variables changed: the processor's facts come back.
    state = board.StateJson();
    for (nlohmann::json &v : state["sections"]["firmware-variables"]) {
        // The data is hex text with two digits per byte, so replacing the first two characters
        // changes byte 0, the P-core count, from 4 to 8. The profile still says 4, and that must
        // win.
        if (v["name"] == ap) v["data"] = std::string(v["data"]).replace(0, 2, "08");
    }
    ASSERT_TRUE(board.LoadStateJson(state, &error)) << error;
    EXPECT_EQ(fw->store.Field(ap, 0, 1), 4u);
}

// Feeds LoadState one faulty file after another. Each has to fail with a message holding both the
// expected reason and the file's path, while the MSR and the profile on the board stay as they
// were.
TEST_F(StateTest, BadStateFilesAreRejectedWithAReasonAndChangeNothing) {
    ASSERT_TRUE(board.SaveState(path));
    const std::string good = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Arrays in arrays far past what a board state holds: a parser takes it, but a
    // message that shows the value must not recurse through it.
    const std::string deep = "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"pCores\": " +
                             std::string(100000, '[') + std::string(100000, ']') + "}}";
    // The reason is matched as a part of the message, not as the whole of it. Some limits depend
    // on another field: a pool at 4294963200 has 4096 bytes left below 4 GiB, and since 4096 is
    // also the minimum, the range reads 4096..4096.
    struct Case {
        const char *name;
        const char *text;  // null: no file at all
        const char *reason;
    } cases[] = {
        {"missing file", nullptr, "cannot read state file"},
        {"empty", "", "not valid JSON"},
        {"truncated", "{\"format\": \"boardkit-sim-state\", \"vers", "not valid JSON"},
        {"not an object", "[1, 2]", "not a board state"},
        {"other format", "{\"format\": \"x\", \"version\": 1}", "not a board state"},
        {"newer version", "{\"format\": \"boardkit-sim-state\", \"version\": 99}", "unsupported board state version 99"},
        {"bad MSR value",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"sections\": {\"msr\": {\"0x1A0\": 5}}}",
         "section 'msr': MSR 0x1A0: expected a hex string, found 5"},
        {"bad MSR index",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"sections\": {\"msr\": {\"0x1A0z\": \"0x1\"}}}",
         "bad MSR index"},
        {"bad profile field",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"pCores\": \"many\"}}",
         "profile.pCores: expected an integer 1..64, found \"many\""},
        {"profile field out of range",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"pCores\": 1e30}}",
         "profile.pCores: expected an integer 1..64, found 1e30"},
        {"port past 16 bits",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"smiCommandPort\": 70000}}",
         "profile.smiCommandPort: expected an integer 0..65535, found 70000"},
        {"negative", "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"eCores\": -1}}",
         "profile.eCores: expected an integer 0..64, found -1"},
        {"stopped clock", "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"tickReadMicros\": 0}}",
         "profile.tickReadMicros: expected an integer 1..1000000, found 0"},
        {"not a flag", "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"igdPresent\": 1}}",
         "profile.igdPresent: expected true or false, found 1"},
        {"pool past 4 GiB",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"dmaPoolBase\": 4294963200, "
         "\"dmaPoolSize\": 8192}}",
         "profile.dmaPoolSize: expected an integer 4096..4096, found 8192"},
        {"SMBus base off its boundary",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"smbusBase\": 61345}}",
         "profile.smbusBase: expected 0 or a multiple of 32 up to 65504, found 61345"},
        {"MSR list not a list", "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"msrs\": 206}}",
         "profile.msrs: expected a list of MSR indices, found 206"},
        {"not a profile field",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"pCores\": 4, \"pcores\": 4}}",
         "profile.pcores: unknown field"},
        {"MSR index past 32 bits",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"msrs\": [206, 4294967296]}}",
         "profile.msrs: expected integers 0..4294967295, found 4294967296"},
        {"nested too deeply", deep.c_str(), "nested more than 64 levels deep"},
        {"no sections", "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {\"pCores\": 4}}",
         "no \"sections\": not a whole board state"},
        {"unknown top-level key",
         "{\"format\": \"boardkit-sim-state\", \"version\": 1, \"profile\": {}, \"sections\": {}, \"Sections\": {}}",
         "Sections: unknown top-level key"},
    };
    // The saved text is used only here, to show that SaveState wrote something. The loop below
    // deletes that file and puts its own in place.
    ASSERT_FALSE(good.empty());
    // A standard board starts with 0x850089 in this MSR, so 0x1234 shows up a refused load that
    // reset the board as well as one that wrote to it.
    board.SetMsr(0x1A0, 0x1234);
    for (const auto &c : cases) {
        // Removing the previous case's file first is what makes a null text mean "no file";
        // otherwise the load would read a leftover.
        std::remove(path.c_str());
        if (c.text) WriteFile(path, c.text);
        std::string error;
        EXPECT_FALSE(board.LoadState(path, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": names the file";
        EXPECT_EQ(board.Msr(0x1A0), 0x1234u) << c.name;
        // This matters most for inputs whose profile is valid by itself, such as pCores 4 without
        // sections: the profile must not be applied before the rest of the file has been accepted.
        EXPECT_TRUE(board.Profile() == sim::BoardProfile{}) << c.name;
    }
}

// A value in a model's section that its register cannot hold (out of range, negative,
// fractional, not hex or hex with a sign or blank) is refused naming it, and the board keeps its whole state; it is
// never cut down to the register's width.
TEST_F(StateTest, SectionValuesOutsideTheirRegistersAreRefused) {
    using nlohmann::json;
    const json good = board.StateJson();
    // Both bad register files keep the full 512 characters, two for each of 256 bytes, so the
    // digits are what is wrong and not the length.
    const std::string zz = "zz" + std::string(510, '0');
    const std::string block(2 * 0x1000, 'F');  // one erased flash block as hex text
    // Numeric cases sit just past a register's width or below zero, where a plain cast would pass
    // unnoticed: 300 cut to 8 bits would be stored as 44, and -1 as 255.
    struct Case {
        const char *name;
        const char *at;  // JSON pointer into the state
        json value;
        const char *reason;
    } cases[] = {
        {"CMOS byte past 8 bits", "/sections/cmos/5", 300, "section 'cmos': register 5"},
        {"CMOS byte negative", "/sections/cmos/5", -1, "section 'cmos': register 5"},
        {"graphics ratio past 8 bits", "/sections/gt-ratio/current", 256, "section 'gt-ratio': current"},
        {"VF word negative", "/sections/oc-mailbox/core", -1, "section 'oc-mailbox': core"},
        {"VF word fractional", "/sections/oc-mailbox/ring", 1.5, "section 'oc-mailbox': ring"},
        {"AVX offset past 32 bits", "/sections/oc-mailbox/avxOffset", 4294967296ull, "avxOffset"},
        {"bank select past 32 bits", "/sections/hardware-monitor/bankSelect", 4294967296ull, "bankSelect"},
        {"SMBus register past 32 bits", "/sections/smbus-devices/vr-0x20/3", 4294967296ull, "register 3"},
        {"register file not hex", "/sections/super-io/devices/0", zz, "512 hex digits expected"},
        {"register file with a sign", "/sections/hardware-monitor/banks/1", "-1" + std::string(510, '0'),
         "512 hex digits expected"},
        {"MSR value not hex", "/sections/msr/0x1A0", "0xzz", "bad value for MSR 0x1A0"},
        {"MSR value negative", "/sections/msr/0x1A0", "-1", "bad value for MSR 0x1A0"},
        {"MSR value past 64 bits", "/sections/msr/0x1A0", "0x10000000000000000", "bad value for MSR 0x1A0"},
        {"MSR index not a number", "/sections/msr/zz", "0x1", "bad MSR index zz"},
        {"flash block offset not hex", "/sections/flash/0x10000zz", block, "bad block 0x10000zz"},
        {"flash block with a sign", "/sections/flash/0x10000", "-f" + block.substr(2), "hex digits expected"},
        {"variable data with a blank", "/sections/firmware-variables/0/data", " 1", "bad hex data"},
        {"capsule integrity not hex", "/sections/flash-capsule",
         json{{"header", std::string(8192, '0')}, {"imageIntegrity", "12zz"}}, "imageIntegrity"},
    };
    for (const auto &c : cases) {
        json bad = good;
        // Indexing with a JSON pointer overwrites the value there or adds a missing member, which
        // is how the unknown MSR index zz gets into the state.
        bad[json::json_pointer(c.at)] = c.value;
        std::string error;
        EXPECT_FALSE(board.LoadStateJson(bad, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // Comparing the whole state also catches a load that applied some sections before it
        // reached the bad one.
        EXPECT_TRUE(board.StateJson() == good) << c.name << ": the board changed";
        // Restores the baseline, so a case that did change the board cannot make the following
        // ones fail too.
        board.LoadStateJson(good);
    }
}

// Each field of the profile table, set alone in a profile, comes back as it was set and
// leaves the others alone; a value it does not take is refused naming the field and what
// it takes.
TEST(ProfileFields, EachFieldIsReadCheckedAndWritten) {
    using nlohmann::json;
    using sim::ProfileField;
    // The default profile written as JSON is the reference for the whole test. Equal counts here,
    // plus the check that each table name is present, tie the table to what is written out.
    const json defaults = sim::ProfileToJson(sim::BoardProfile{});
    const std::vector<ProfileField> fields = sim::ProfileFields();
    EXPECT_EQ(fields.size(), defaults.size()) << "the profile writes exactly its fields";
    for (const ProfileField &f : fields) {
        ASSERT_TRUE(defaults.contains(f.name)) << f.name;
        const std::string lo = std::to_string(f.lo), hi = std::to_string(f.hi);
        // A lower bound of 0 needs the literal -1, because subtracting from an unsigned 0 would
        // wrap to a huge positive number. Only the integer kind uses this value.
        const json below = f.lo > 0 ? json(f.lo - 1) : json(-1);
        std::vector<json> good;
        std::vector<std::pair<json, std::string>> bad;  // value, what the message says it takes
        switch (f.kind) {
        case ProfileField::kInteger: {
            const std::string takes = "an integer " + lo + ".." + hi;
            good = {f.lo, f.hi};
            bad = {{below, takes}, {"1", takes}, {1.5, takes}};
            // Both bounds are allowed values, so hi + 1 is the first one refused. With hi at the
            // 64-bit maximum the sum would wrap to 0, which may be valid, so that case is left
            // out.
            if (f.hi < UINT64_MAX) bad.emplace_back(f.hi + 1, takes);
            break;
        }
        case ProfileField::kNumber: {
            const std::string takes = "a number " + lo + ".." + hi;
            const double first = static_cast<double>(f.lo), last = static_cast<double>(f.hi);
            // 0.625 is exact in binary, so the fractional value can be compared for equality after
            // the round trip. The bounds are given as integers, which compare equal to the same
            // number held as a double.
            good = {f.lo, f.hi, first + 0.625};
            bad = {{first - 0.5, takes}, {"1", takes}, {last + 0.5, takes}, {true, takes}};
            break;
        }
        case ProfileField::kFlag:
            good = {true, false};
            // Neither 1 nor the string "true" is converted to a flag; only JSON booleans count.
            bad = {{1, "true or false"}, {"true", "true or false"}};
            break;
        // For this kind lo is the step as well as the smallest non-zero value, and hi is the last
        // multiple. With 32 and 65504, the refused values are 65536 (past the end), 33 (off the
        // boundary) and -32.
        case ProfileField::kAligned: {
            const std::string takes = "0 or a multiple of " + lo + " up to " + hi;
            good = {0, f.lo, f.hi};
            bad = {{f.hi + f.lo, takes}, {f.lo + 1, takes}, {-static_cast<int64_t>(f.lo), takes}};
            break;
        }
        // Here lo and hi bound each index in the list, not the list itself. An empty list is
        // allowed, while a bare number is refused with a different message from a list with a bad
        // element.
        case ProfileField::kMsrList:
            good = {json::array(), json::array({f.lo, f.hi})};
            bad = {{f.lo, "a list of MSR indices"},
                   {json::array({f.lo, f.hi + 1}), "integers " + lo + ".." + hi},
                   {json::array({-1}), "integers " + lo + ".." + hi}};
            break;
        }
        // If the reader ignored a field, trying only its default would still pass, so at least one
        // good value has to differ from it.
        EXPECT_TRUE(std::any_of(good.begin(), good.end(), [&](const json &v) { return v != defaults[f.name]; }))
            << f.name << ": a value other than the default is tried";
        for (const json &v : good) {
            json expected = defaults;
            expected[f.name] = v;
            // An exception is turned into a failure that names the field and value, so the
            // remaining values and fields are still tried.
            try {
                EXPECT_EQ(sim::ProfileToJson(sim::ProfileFromJson(json{{f.name, v}})), expected) << f.name;
            } catch (const std::exception &e) {
                ADD_FAILURE() << f.name << " = " << v.dump() << ": " << e.what();
            }
        }
        for (const auto &[v, takes] : bad) {
            // This text stays in place if nothing is thrown, so a wrongly accepted value fails the
            // comparison below with a readable result.
            std::string error = "accepted";
            try {
                sim::ProfileFromJson(json{{f.name, v}});
            } catch (const std::runtime_error &e) {
                error = e.what();
            }
            // For a list the message quotes the offending element and not the whole list. The bad
            // lists above put that element last, so back() finds it.
            const json &found = v.is_array() ? v.back() : v;
            EXPECT_EQ(error, std::string("profile.") + f.name + ": expected " + takes + ", found " + found.dump())
                << v.dump();
        }
    }

    // Earlier versions wrote this field; their state files still load.
    EXPECT_TRUE(sim::ProfileFromJson(json{{"tickStepMs", 1}}) == sim::BoardProfile{});
}

// Runs the C functions against the fixture's board and compares them with what the board object
// itself reports, in the order call log, mappings, physical memory, state files and CPUID.
TEST_F(StateTest, ControlApiWorksOnTheCurrentBoard) {
    SetPortVal(0x80, 0x11, 1);
    SetPortVal(0x80, 0x22, 1);
    const std::string expected = "SetPortVal(port=0x80, value=0x11, size=1) -> 1\n"
                                 "SetPortVal(port=0x80, value=0x22, size=1) -> 1\n";
    char small[10];
    // The return value is the full length without the terminator, whatever the buffer holds. Two
    // lines of 47 characters give 94, while ten bytes receive "SetPortVa" and a null.
    EXPECT_EQ(Sim_CallLog(small, sizeof small), expected.size());
    EXPECT_EQ(std::string(small), expected.substr(0, 9)) << "truncated and terminated";
    // One extra byte leaves room for the terminator. The comparison below goes through c_str()
    // because the string's own size includes that byte.
    std::string big(expected.size() + 1, '\0');
    EXPECT_EQ(Sim_CallLog(big.data(), DWORD(big.size())), expected.size());
    EXPECT_EQ(big.c_str(), expected);
    Sim_ClearCallLog();
    EXPECT_EQ(Sim_CallLog(nullptr, 0), 0u);

    HANDLE h;
    BYTE *p = MapPhysToLin(0x1000, 4, &h);
    EXPECT_EQ(Sim_OpenMappings(), 1u);
    UnmapPhysicalMemory(h, p);
    EXPECT_EQ(Sim_OpenMappings(), 0u);

    const BYTE bytes[4] = {1, 2, 3, 4};
    BYTE back[4] = {};
    // Four bytes from 0xFFFFC end exactly at the 1 MiB boundary. Starting one byte later would
    // need the byte at 0x100000, and then the whole read is refused.
    EXPECT_TRUE(Sim_WritePhys(0xFFFFC, bytes, 4));
    EXPECT_TRUE(Sim_ReadPhys(0xFFFFC, back, 4));
    EXPECT_EQ(0, std::memcmp(bytes, back, 4));
    EXPECT_FALSE(Sim_ReadPhys(0xFFFFD, back, 4)) << "crosses into unbacked memory";

    board.SetMsr(0x620, 0x777);
    ASSERT_TRUE(Sim_SaveState(path.c_str()));
    board.SetMsr(0x620, 0);
    // The buffer starts out non-empty, so finding it empty after the successful load proves that
    // success clears it.
    char error[128] = "unchanged";
    EXPECT_TRUE(Sim_LoadState(path.c_str(), error, sizeof error));
    EXPECT_EQ(board.Msr(0x620), 0x777u);
    EXPECT_STREQ(error, "");
    EXPECT_FALSE(Sim_LoadState("/nonexistent/dir/state.json", error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot read state file '/nonexistent/dir/state.json'"), std::string::npos)
        << error;
    EXPECT_FALSE(Sim_SaveState("/nonexistent/dir/state.json"));

    DWORD regs[4];
    Sim_Cpuid(6, 0, regs);
    EXPECT_EQ(regs[0], board.Cpuid(6, 0).eax);
}

TEST(DefaultBoard, ResetGivesAFreshStandardBoard) {
    sim::SetCurrentBoard(nullptr);
    Board *b = sim::CurrentBoard();
    b->SetMsr(0x1A0, 1);
    SetPortVal(0x80, 1, 1);
    ASSERT_TRUE(Sim_ResetBoard());
    // The pointer is fetched again because the reset may have replaced the board that the old one
    // pointed to.
    b = sim::CurrentBoard();
    EXPECT_EQ(b->Msr(0x1A0), 0x850089u);
    EXPECT_TRUE(b->CallRecords().empty());
    EXPECT_NE(b->PciConfig(0, 0, 0), nullptr);
}

// The state file's lock is waited for on the wall clock: a lock that another run lets go
// of within the bound is taken, one held past it is refused once the bound has passed.
long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    // The cast drops the fraction, so a result of 1000 means that at least 1000 ms went by. The
    // steady clock is not moved by changes to the system time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(StateFileLockTest, ALockHeldPastTheBoundIsRefusedOnceItPassed) {
    const std::string path = TempPath("board.json");
    // Two lock objects in one process stand in for two runs, so the lock has to exclude a second
    // holder within the same process too.
    sim::StateFileLock other, mine;
    std::string error;
    ASSERT_TRUE(other.Acquire(path, error)) << error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mine.Acquire(path, error, 1000));
    const long long took = MillisecondsSince(start);
    EXPECT_EQ(error, "another run has held its lock for 1 s");
    EXPECT_FALSE(mine.Held());
    EXPECT_GE(took, 1000);
    // The upper limit is generous so that a busy machine does not fail the test, yet it still
    // catches a wait that ignores its bound.
    EXPECT_LT(took, 5000);
    other.Release();
    EXPECT_TRUE(mine.Acquire(path, error, 0)) << error;  // free: taken without a wait
    mine.Release();
    std::remove((path + ".lock").c_str());
}

TEST(StateFileLockTest, ALockLetGoDuringTheWaitIsTaken) {
    // The path contains the process id, so it must be built before the fork. Built separately on
    // each side, it would name two different locks and nobody would wait.
    const std::string path = TempPath("board.json");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // another run: holds the lock for 300 ms
        sim::StateFileLock theirs;
        std::string why;
        const char held = theirs.Acquire(path, why) ? 1 : 0;
        (void)!write(ready[1], &held, 1);
        usleep(300 * 1000);
        // _exit runs no destructors and none of the test framework's own shutdown in the child.
        // Release is not called either, so it is the end of the process that lets go of the lock.
        _exit(0);
    }
    char held = 0;
    // Blocks until the child reports that it holds the lock. Without this the parent could get
    // there first and would have nothing to wait for.
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    sim::StateFileLock mine;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mine.Acquire(path, error, 10000)) << error;
    const long long took = MillisecondsSince(start);
    // The bound is 100 and not 300 because the child's sleep may have started some time before the
    // parent read the clock.
    EXPECT_GE(took, 100);  // it waited for the other run
    EXPECT_LT(took, 5000);
    int status = 0;
    // Collects the child so that it does not remain as a zombie process.
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    mine.Release();
    std::remove((path + ".lock").c_str());
}

}  // namespace
