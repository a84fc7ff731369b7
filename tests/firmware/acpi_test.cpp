// ACPI discovery: RSDP search, RSDT walk, FADT facts, the DSDT's mailbox integer and the
// firmware-table service, on the simulated firmware's tables and on odd ones.
#include <cstring>

#include "acpi/acpi.h"
#include "fixture.h"

namespace {

using sim::kFadtAddress;

class AcpiTest : public FirmwareTest {
protected:
    // A DSDT of the given AML body (header, length and checksum filled in).
    static std::vector<uint8_t> Dsdt(const std::vector<uint8_t> &aml) { return sim::MakeAcpiTable("DSDT", aml, 2); }

    // Places table alone in a RAM range of exactly its size, so that any read past its
    // end leaves the simulated memory (and is caught by the address sanitizer), and
    // points the FADT's DSDT field at it.
    void PlaceTightDsdt(const std::vector<uint8_t> &table) {
        board.AddRam(kTight, table.size(), "tight-dsdt");
        fw->tables.Write(kTight, table);
        sim::FadtFields f;
        f.dsdt = static_cast<uint32_t>(kTight);
        RewriteFadt(f);
    }
    static constexpr uint64_t kTight = 0x60000000;
};

TEST_F(AcpiTest, StandardTablesGiveTheBoardsFactsAndCacheThem) {
    EXPECT_EQ(FindAcpiTable(kAcpiSigFacp), kFadtAddress);
    EXPECT_EQ(GetMailboxAddress(), sim::kMailboxBase);
    EXPECT_EQ(AcpiSmiCommandPort(), 0xB2u);
    EXPECT_EQ(GetPm1aEventBlock(), 0x1800);
    EXPECT_EQ(AcpiFadtField(kAcpiFadtFirmwareCtrl), sim::kFacsAddress);

    const uint64_t maps = board.MappingCount();
    const unsigned service = fw->tables.ServiceCalls();
    EXPECT_EQ(GetMailboxAddress(), sim::kMailboxBase);
    EXPECT_EQ(GetPm1aEventBlock(), 0x1800);
    EXPECT_EQ(board.MappingCount(), maps) << "cached facts must not walk the tables again";
    EXPECT_EQ(fw->tables.ServiceCalls(), service);
}

// The RSDP is found wherever the firmware put it in the BIOS area.
TEST_F(AcpiTest, RsdpIsFoundAtAnyByteOffset) {
    struct Case {
        const char *name;
        uint64_t at;
    };
    const Case cases[] = {
        {"paragraph aligned", 0xE0000},
        {"odd offset", 0xE0001},
        {"mid area, unaligned", 0xF7A53},
        {"at the very end of the area", 0x100000 - 36},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AcpiResetForTests();
        fw->tables.PlaceRsdp(c.at);
        EXPECT_EQ(FindAcpiTable(kAcpiSigFacp), kFadtAddress);
        EXPECT_EQ(board.OpenMappings(), 0u);
    }
}

TEST_F(AcpiTest, FirstRsdpInTheAreaWins) {
    // A second, lower copy points to an RSDT that lists only the HPET table.
    fw->tables.Write(0x7FF40000, sim::MakeRsdt({static_cast<uint32_t>(sim::kHpetAddress)}));
    fw->tables.Write(0xE0100, sim::MakeRsdp(0x7FF40000, 0));
    EXPECT_EQ(FindAcpiTable(kAcpiSigFacp), 0u);
    EXPECT_EQ(FindAcpiTable(0x54455048 /* "HPET" */), sim::kHpetAddress);
}

TEST_F(AcpiTest, SignatureInTheLastBytesOfTheAreaIsNoRsdp) {
    std::memset(board.Ram(fw->tables.RsdpAddress(), 36), 0, 36);
    // "RSD PTR" ending exactly at 1 MiB: its RSDT field would lie outside the area.
    std::memcpy(board.Ram(0x100000 - 7, 7), "RSD PTR", 7);
    EXPECT_EQ(FindAcpiTable(kAcpiSigFacp), 0u);
    EXPECT_EQ(GetMailboxAddress(), kAcpiNoMailbox);

    // A 20-byte (first revision) RSDP ending at 1 MiB still counts.
    const std::vector<uint8_t> rsdp = sim::MakeRsdp(static_cast<uint32_t>(sim::kRsdtAddress), 0);
    std::memcpy(board.Ram(0x100000 - 20, 20), rsdp.data(), 20);
    EXPECT_EQ(FindAcpiTable(kAcpiSigFacp), kFadtAddress);
}

TEST_F(AcpiTest, RsdtWalk) {
    // Copies of the tables out of the way of an RSDT longer than the standard one.
    const uint32_t hpet = 0x7FF30000, fadt = 0x7FF31000;
    fw->tables.Write(hpet, sim::MakeAcpiTable("HPET", std::vector<uint8_t>(20, 0)));
    const uint32_t unbacked = 0x90000000;  // nothing backs it, and its mapping fails
    board.FailMappingsInRange(unbacked, 0x1000);
    std::vector<uint32_t> many(300, hpet);
    std::vector<uint32_t> fadtAt255 = many, fadtAt256 = many;
    fadtAt255[255] = fadt;
    fadtAt256[256] = fadt;

    struct Case {
        const char *name;
        std::vector<uint32_t> entries;
        bool renameFadt;       // the FADT's own signature is not "FACP"
        uint32_t lengthField;  // 0: as built
        uint32_t expected;
    };
    const Case cases[] = {
        {"FADT listed second", {hpet, fadt}, false, 0, fadt},
        {"no FACP, but a table pointing to a DSDT", {hpet, fadt}, true, 0, fadt},
        {"unmappable entry ends the walk", {unbacked, fadt}, false, 0, 0},
        {"unmappable entry after the FADT", {fadt, unbacked}, false, 0, fadt},
        {"entry 256 of 300 is examined", fadtAt255, false, 0, fadt},
        {"entry 257 of 300 is not", fadtAt256, false, 0, 0},
        {"length shorter than a header", {fadt}, false, 20, 0},
        {"length far past the table", {hpet, fadt}, false, 0xFFFFFFF0, fadt},
        {"zero entries are absent tables", {0, hpet, 0, fadt}, false, 0, fadt},
        {"zero entries in the DSDT pass", {0, hpet, fadt}, true, 0, fadt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AcpiResetForTests();
        fw->tables.Write(fadt, sim::MakeFadt({}));
        std::vector<uint8_t> rsdt = sim::MakeRsdt(c.entries);
        if (c.lengthField != 0) {
            std::memcpy(&rsdt[4], &c.lengthField, 4);
            sim::FixAcpiChecksum(rsdt);
        }
        fw->tables.Write(sim::kRsdtAddress, rsdt);
        if (c.renameFadt) std::memcpy(board.Ram(fadt, 4), "XFAC", 4);
        board.ClearCallLog();
        EXPECT_EQ(FindAcpiTable(kAcpiSigFacp), c.expected);
        EXPECT_EQ(board.OpenMappings(), 0u);
        EXPECT_EQ(MappingsAtZero(), 0u);
    }
}

TEST_F(AcpiTest, MailboxIntegerInTheDsdt) {
    // AML: NameOp "RAMB" DWordPrefix value.
    const std::vector<uint8_t> ramb = {0x08, 'R', 'A', 'M', 'B', 0x0C, 0x00, 0x00, 0xFF, 0x7F};
    const std::vector<uint8_t> other = {0x08, 'P', 'M', 'B', 'S', 0x0B, 0x00, 0x18};
    std::vector<uint8_t> twoRamb = ramb;
    twoRamb.insert(twoRamb.end(), {0x08, 'R', 'A', 'M', 'B', 0x0C, 0x44, 0x33, 0x22, 0x11});

    struct Case {
        const char *name;
        std::vector<uint8_t> table;  // placed alone in RAM of its own size
        uint32_t expected;
    };
    const auto withTail = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> t = Dsdt(other);
        t.insert(t.end(), tail.begin(), tail.end());
        uint32_t length = static_cast<uint32_t>(t.size());
        std::memcpy(&t[4], &length, 4);
        sim::FixAcpiChecksum(t);
        return t;
    };
    const Case cases[] = {
        {"compiled DSDT", sim::StandardDsdtAml(), 0x7FFF0000},
        {"hand-made RAMB", Dsdt(ramb), 0x7FFF0000},
        {"first RAMB wins", Dsdt(twoRamb), 0x7FFF0000},
        {"no RAMB", Dsdt(other), kAcpiNoMailbox},
        {"RAMB in the last four bytes", withTail({'R', 'A', 'M', 'B'}), kAcpiNoMailbox},
        {"RAMB with its value cut short", withTail({'R', 'A', 'M', 'B', 0x0C, 0x00, 0x00, 0xFF}), kAcpiNoMailbox},
        {"RAMB with the value as its last bytes", withTail({'R', 'A', 'M', 'B', 0x0C, 0x78, 0x56, 0x34, 0x12}),
         0x12345678},
        {"RAMB of 0 is no mailbox", Dsdt({0x08, 'R', 'A', 'M', 'B', 0x0C, 0x00, 0x00, 0x00, 0x00}), kAcpiNoMailbox},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rebuild(board.Profile());
        AcpiResetForTests();
        PlaceTightDsdt(c.table);
        EXPECT_EQ(GetMailboxAddress(), c.expected);
        EXPECT_EQ(board.OpenMappings(), 0u);
    }
}

TEST_F(AcpiTest, MissingMailboxIsSearchedAgainLater) {
    std::vector<uint8_t> aml = sim::StandardDsdtAml();
    std::vector<uint8_t> hidden = aml;
    for (size_t i = 0; i + 4 <= hidden.size(); ++i)
        if (std::memcmp(&hidden[i], "RAMB", 4) == 0) hidden[i] = 'X';
    fw->tables.SetDsdt(hidden);
    EXPECT_EQ(GetMailboxAddress(), kAcpiNoMailbox);
    fw->tables.SetDsdt(aml);
    EXPECT_EQ(GetMailboxAddress(), sim::kMailboxBase);
}

TEST_F(AcpiTest, UnreachableDsdtGivesNoMailbox) {
    struct Case {
        const char *name;
        uint32_t dsdt;           // FADT DSDT field
        uint32_t lengthField;    // written into the standard DSDT (0: keep)
    };
    const Case cases[] = {
        {"DSDT header not mapped", 0x90000000, 0},
        {"DSDT length past the memory", static_cast<uint32_t>(sim::kDsdtAddress), 0x7FFFFFFF},
        {"DSDT length zero", static_cast<uint32_t>(sim::kDsdtAddress), 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AcpiResetForTests();
        sim::FadtFields f;
        f.dsdt = c.dsdt;
        RewriteFadt(f);
        fw->tables.SetDsdt(sim::StandardDsdtAml());
        if (c.lengthField == 0xFFFFFFFF) std::memset(board.Ram(sim::kDsdtAddress + 4, 4), 0, 4);
        else if (c.lengthField != 0) std::memcpy(board.Ram(sim::kDsdtAddress + 4, 4), &c.lengthField, 4);
        EXPECT_EQ(GetMailboxAddress(), kAcpiNoMailbox);
        EXPECT_EQ(board.OpenMappings(), 0u);
    }
}

TEST_F(AcpiTest, ZeroSmiPortIsNotCachedAsAnAnswer) {
    sim::FadtFields f;
    f.smiCmd = 0;
    RewriteFadt(f);
    EXPECT_EQ(GetMailboxAddress(), sim::kMailboxBase);
    const uint64_t maps = board.MappingCount();
    EXPECT_EQ(GetMailboxAddress(), sim::kMailboxBase);
    EXPECT_GT(board.MappingCount(), maps) << "without an SMI port every call looks again";
}

// ReadAcpiTable prefers the service but never takes its failure for success.
TEST_F(AcpiTest, ReadAcpiTableServiceOrMemory) {
    struct Case {
        const char *name;
        bool servicePresent;
        bool serviceServes;
        uint32_t size;
        bool expectMemory;  // the table came from physical memory
    };
    const Case cases[] = {
        {"service serves the table", true, true, 4096, false},
        {"service answers 0 (as under Wine)", true, false, 4096, true},
        {"no service", false, false, 4096, true},
        {"buffer smaller than the table", true, true, 100, true},
    };
    const std::vector<uint8_t> fadt(board.Ram(kFadtAddress), board.Ram(kFadtAddress) + 276);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board.Profile().firmwareTableService = c.servicePresent;
        fw->tables.SetServiceServes(c.serviceServes);
        AcpiResetForTests();
        std::vector<uint8_t> buffer(4096, 0xEE);
        const uint64_t maps = board.MappingCount();
        ASSERT_EQ(ReadAcpiTable(kAcpiSigFacp, buffer.data(), c.size), 1);
        EXPECT_EQ(board.MappingCount() > maps, c.expectMemory);
        const size_t copied = std::min<size_t>(c.size, fadt.size());
        EXPECT_TRUE(std::equal(fadt.begin(), fadt.begin() + copied, buffer.begin()));
        EXPECT_EQ(buffer[copied], 0xEE) << "nothing written past the table or the size";
        EXPECT_EQ(board.OpenMappings(), 0u);
    }
}

TEST_F(AcpiTest, ReadAcpiTableOfAnUnlistedTableFails) {
    fw->tables.SetServiceServes(false);
    uint8_t buffer[64] = {};
    EXPECT_EQ(ReadAcpiTable(0x54424C58 /* "XLBT" */, buffer, sizeof buffer), 0);
}

TEST_F(AcpiTest, ShortFadtLeavesLaterFieldsZero) {
    // A 52-byte "FADT" (through SMI_CMD) that still points to the DSDT.
    std::vector<uint8_t> fadt = sim::MakeFadt({});
    fadt.resize(52);
    uint32_t length = 52;
    std::memcpy(&fadt[4], &length, 4);
    sim::FixAcpiChecksum(fadt);
    fw->tables.SetServiceServes(false);
    std::memset(board.Ram(kFadtAddress + 52, 8), 0x18, 8);  // stale bytes after the table
    fw->tables.Write(kFadtAddress, fadt);
    EXPECT_EQ(GetPm1aEventBlock(), 0) << "PM1a field lies past the table";
}

// The one DSDT name search of the mailbox and the update library's records: with the
// NameOp only a name right after 0x08 counts, without it the first occurrence; either
// way the prefix byte and the four value bytes must lie inside the table.
TEST(AcpiNameSearch, FindsTheFirstWholeDeclaration) {
    struct Case {
        const char *name;
        std::vector<uint8_t> table;
        bool nameOp;
        int32_t at;
        uint32_t value;
    };
    const std::vector<uint8_t> declared = {0x08, 'Q', 'F', 'L', 'B', 0x0C, 0x01, 0x02, 0x03, 0x04};
    const std::vector<uint8_t> bare = {'Q', 'F', 'L', 'B', 0x0C, 0x11, 0x12, 0x13, 0x14};
    std::vector<uint8_t> bareThenDeclared = bare;
    bareThenDeclared.insert(bareThenDeclared.end(), declared.begin(), declared.end());
    const Case cases[] = {
        {"declared, NameOp asked", declared, true, 1, 0x04030201},
        {"declared, no NameOp asked", declared, false, 1, 0x04030201},
        {"bare name, NameOp asked", bare, true, -1, 0},
        {"bare name at offset 0", bare, false, 0, 0x14131211},
        {"bare first, NameOp asked: the declaration", bareThenDeclared, true, 10, 0x04030201},
        {"bare first, no NameOp asked: the bare one", bareThenDeclared, false, 0, 0x14131211},
        {"value cut by the table end", {declared.begin(), declared.end() - 1}, true, -1, 0},
        {"value cut, no NameOp asked", {bare.begin(), bare.end() - 1}, false, -1, 0},
        {"other name", {0x08, 'Q', 'V', 'A', 'R', 0x0C, 1, 2, 3, 4}, true, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the table's bytes, so that a read past its end is caught.
        std::vector<uint8_t> bytes = c.table;
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(AcpiFindNameValue(bytes.data(), DWORD(bytes.size()), "QFLB", c.nameOp, &value), c.at);
        if (c.at >= 0) EXPECT_EQ(value, c.value);
        else EXPECT_EQ(value, 0xDEADBEEFu) << "no value on a miss";
    }
}

}  // namespace
