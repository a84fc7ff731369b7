// The variable mailbox: the command block as the firmware receives it, the SMI trigger,
// and what a get or set does when there is no mailbox, no SMI port or a bad name.
#include <cstring>
#include <nlohmann/json.hpp>

#include "acpi/acpi.h"
#include "fixture.h"
#include "itembridge/module/entry.h"
#include "itembridge/firmware/mailbox.h"
#include "itembridge/firmware/variable_item.h"

namespace {

class MailboxTest : public FirmwareTest {
protected:
    static VAR_FIELD Field(const char16_t *name, const VariableGuid &guid, uint32_t offset, uint32_t size) {
        return VAR_FIELD{name, guid, offset, size};
    }
    size_t SmiWrites() const {
        size_t n = 0;
        for (const auto &c : Calls("SetPortVal"))
            if (c.Arg("port") == 0xB2 && c.Arg("value") == 0x90 && c.Arg("size") == 1) ++n;
        return n;
    }
};

TEST_F(MailboxTest, GetSendsTheDocumentedBlock) {
    fw->store.SetField("Setup", 0x51, 1, 0x5A);
    EXPECT_EQ(GetVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1)), 0x5Au);

    ASSERT_EQ(fw->mailbox.Requests().size(), 1u);
    const auto &block = fw->mailbox.Requests()[0].block;
    std::array<uint8_t, 272> expected{};
    const uint8_t head[] = {
        0x51, 0x00, 0x00, 0x00,  // offset 0x51
        0x01, 0x00, 0x00, 0x00,  // size 1
        0x00, 0x00, 0x00, 0x00,  // value 0 on the way in
        0x06, 0x00, 0x00, 0x80,  // command 0x80000006 (get)
        // GUID EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 in its standard layout
        0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9,
        // "Setup" in UTF-16, no terminator; zeros follow up to byte 271
        'S', 0, 'e', 0, 't', 0, 'u', 0, 'p', 0,
    };
    std::memcpy(expected.data(), head, sizeof head);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(SmiWrites(), 1u);
}

TEST_F(MailboxTest, SetIsOneMailboxWriteAndOneSmiWithoutReadBack) {
    board.ClearCallLog();
    SetVariableField(Field(kVarSetup, kGuidSetup, 0x0CD6, 1), 1);
    EXPECT_EQ(fw->store.Field("Setup", 0x0CD6), 1u);
    EXPECT_EQ(fw->mailbox.Requests().at(0).command, 0x80000007u);
    size_t mailboxMaps = 0;
    for (const auto &c : Calls("MapPhysToLin"))
        if (c.Arg("phys") == sim::kMailboxBase) ++mailboxMaps;
    EXPECT_EQ(mailboxMaps, 1u);
    ASSERT_FALSE(board.CallRecords().empty());
    EXPECT_EQ(board.CallRecords().back().Text(), "SetPortVal(port=0xB2, value=0x90, size=1) -> 1");
}

TEST_F(MailboxTest, FieldWidthsAndBounds) {
    const uint32_t setupSize = sim::StandardVariableSize("Setup");
    ASSERT_EQ(setupSize, 3311u);
    fw->store.SetField("Setup", setupSize - 4, 4, 0xA1B2C3D4);
    struct Case {
        const char *name;
        const char16_t *var;
        uint32_t offset, size;
        uint32_t expected;
    };
    const Case cases[] = {
        {"last double word", kVarSetup, setupSize - 4, 4, 0xA1B2C3D4},
        {"last byte", kVarSetup, setupSize - 1, 1, 0xA1},
        {"word at the end", kVarSetup, setupSize - 2, 2, 0xA1B2},
        {"double word running past the end", kVarSetup, setupSize - 3, 4, 0},
        {"offset past the end", kVarSetup, setupSize, 1, 0},
        {"unknown variable", u"NoSuchVariable", 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetVariableField(Field(c.var, kGuidSetup, c.offset, c.size)), c.expected);
        // A set that does not fit changes nothing.
        auto before = fw->store.All();
        if (c.expected == 0) {
            SetVariableField(Field(c.var, kGuidSetup, c.offset, c.size), 0x55555555);
            EXPECT_EQ(fw->store.All(), before);
        }
    }
}

TEST_F(MailboxTest, TheGuidIsPartOfTheName) {
    // "Setup" under the CpuSetup GUID is another (absent) variable.
    EXPECT_EQ(GetVariableField(Field(kVarSetup, kGuidCpuSetup, 0x51, 1)), 0u);
    EXPECT_EQ(GetVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1)), 1u);
}

TEST_F(MailboxTest, NameOf119CharactersKeepsItsTerminator) {
    std::u16string name(119, u'N');
    name[0] = u'L';
    fw->store.Set(name, sim::kSetupGuid, {0x00, 0x7E});
    EXPECT_EQ(GetVariableField(Field(name.c_str(), kGuidSetup, 1, 1)), 0x7Eu);
    const auto &block = fw->mailbox.Requests().at(0).block;
    EXPECT_EQ(block[32 + 2 * 118], 'N');
    EXPECT_EQ(block[32 + 2 * 119], 0);
    EXPECT_EQ(block[32 + 2 * 119 + 1], 0);

    SetVariableField(Field(name.c_str(), kGuidSetup, 0, 1), 0x11);
    EXPECT_EQ((*fw->store.Find(name, sim::kSetupGuid))[0], 0x11);
}

TEST_F(MailboxTest, LongerNameIsNotSent) {
    std::u16string name(120, u'N');
    std::vector<uint8_t> mailbox(board.Ram(sim::kMailboxBase), board.Ram(sim::kMailboxBase) + 272);
    EXPECT_EQ(GetVariableField(Field(name.c_str(), kGuidSetup, 0, 1)), 0u);
    SetVariableField(Field(name.c_str(), kGuidSetup, 0, 1), 1);
    EXPECT_TRUE(fw->mailbox.Requests().empty());
    EXPECT_EQ(SmiWrites(), 0u);
    EXPECT_TRUE(std::equal(mailbox.begin(), mailbox.end(), board.Ram(sim::kMailboxBase)));
}

TEST_F(MailboxTest, WithoutAnSmiPortTheBlockIsStillWrittenAndReadBack) {
    sim::FadtFields f;
    f.smiCmd = 0;
    RewriteFadt(f);
    EXPECT_EQ(GetVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1)), 0u);
    EXPECT_EQ(SmiWrites(), 0u);
    EXPECT_TRUE(fw->mailbox.Requests().empty());
    // The block sits in the mailbox as written: offset, size, value 0, get command.
    uint32_t words[4];
    std::memcpy(words, board.Ram(sim::kMailboxBase, 16), 16);
    EXPECT_EQ(words[0], 0x51u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0x80000006u);
    // Two mailbox mappings: the write and the read-back.
    size_t mailboxMaps = 0;
    for (const auto &c : Calls("MapPhysToLin"))
        if (c.Arg("phys") == sim::kMailboxBase && c.Arg("length") == 0x10000) ++mailboxMaps;
    EXPECT_EQ(mailboxMaps, 2u);
    uint32_t value = 0;
    EXPECT_EQ(ReadVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1), &value), 0) << "the firmware was not asked";
}

// A get whose request did not reach the mailbox answers 0, never the answer the mailbox
// still holds for the request before it; the internal form says whether the firmware
// answered.
TEST_F(MailboxTest, FailedMailboxCopyIsNoAnswer) {
    struct Case {
        const char *name;
        uint64_t failMapping;  // of the get's mailbox copies: 1 the write, 2 the read-back
        size_t firmwareSaw;    // requests the firmware handled for the get
    };
    const Case cases[] = {
        {"request not written", 1, 0},
        {"answer not read back", 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        fw->store.SetField("Setup", 0x51, 1, 0x5A);
        fw->store.SetField("Setup", 0x0CD6, 1, 0x00);
        ASSERT_EQ(GetVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1)), 0x5Au);
        fw->mailbox.ClearRequests();
        board.FailMappingNumber(c.failMapping);
        uint32_t value = 0xDEAD;
        EXPECT_EQ(ReadVariableField(Field(kVarSetup, kGuidSetup, 0x0CD6, 1), &value), 0);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(fw->mailbox.Requests().size(), c.firmwareSaw);
        board.FailMappingNumber(c.failMapping);
        EXPECT_EQ(GetVariableField(Field(kVarSetup, kGuidSetup, 0x0CD6, 1)), 0u);
        EXPECT_EQ(board.OpenMappings(), 0u);
    }
    uint32_t value = 0;
    EXPECT_EQ(ReadVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1), &value), 1);
    EXPECT_EQ(value, 0x5Au);
}

TEST_F(MailboxTest, NoMailboxMeansNothingArrives) {
    struct Case {
        const char *name;
        bool hideRamb;
        bool failMailboxMapping;
    };
    const Case cases[] = {
        {"no RAMB in the DSDT", true, false},
        {"mailbox cannot be mapped", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshBoard();
        if (c.hideRamb) {
            std::vector<uint8_t> aml = sim::StandardDsdtAml();
            for (size_t i = 0; i + 4 <= aml.size(); ++i)
                if (std::memcmp(&aml[i], "RAMB", 4) == 0) aml[i + 3] = 'X';
            fw->tables.SetDsdt(aml);
        }
        if (c.failMailboxMapping) board.FailMappingsInRange(sim::kMailboxBase, sim::kMailboxSize);
        const auto before = fw->store.All();
        EXPECT_EQ(GetVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1)), 0u);
        SetVariableField(Field(kVarSetup, kGuidSetup, 0x51, 1), 0x77);
        EXPECT_EQ(SmiWrites(), 0u);
        EXPECT_EQ(fw->store.All(), before);
        EXPECT_EQ(board.OpenMappings(), 0u);
    }
}

TEST_F(MailboxTest, MailboxCopiesStayInsideTheMailbox) {
    // The local buffer is addressed at the same position as the mailbox.
    std::vector<uint8_t> buffer(kMailboxBytes + 16, 0);
    board.Ram(sim::kMailboxBase + kMailboxBytes - 1)[0] = 0xAB;
    EXPECT_EQ(MailboxRead(buffer.data(), kMailboxBytes - 16, 16), 1);
    EXPECT_EQ(buffer[kMailboxBytes - 1], 0xAB);
    EXPECT_EQ(MailboxRead(buffer.data(), kMailboxBytes - 15, 16), 0);
    EXPECT_EQ(MailboxWrite(buffer.data(), 0xFFFFFFF0u, 32), 0);
}

// Every variable the catalogue uses is seeded, large enough for every field an item
// reads: the fields of the variable-backed links come from the links themselves.
TEST_F(MailboxTest, DefaultStoreHoldsEveryFieldTheItemsUse) {
    struct Case {
        const char *name;
        uint32_t exactSize;  // 0: at least the end of every field an item reads
        uint32_t fieldEnd;   // end of fields no link gives yet (items still to come)
    };
    const Case cases[] = {
        {"Setup", 3311, 0},
        {"CpuSetup", 851, 0},
        {"PchSetup", 1940, 0},
        {"SaSetup", 1132, 0},
        {"SetupLedData", 0, 0},
        {"VexaKelvoSetupData", 0, 147 + 1},
        {"VexaFanSetupFeatures", 0, 6 + 1},
        {"VARSTORE_OCMR_SETTINGS_NAME", 0, 414 + 2},
        {"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 0, 11 + 1},
        {"OsIndications", 0, 0},
    };
    EXPECT_EQ(fw->store.All().size(), std::size(cases));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto *v = fw->store.Find(c.name, sim::StandardVariableGuid(c.name));
        ASSERT_NE(v, nullptr);
        if (c.exactSize) {
            EXPECT_EQ(v->size(), c.exactSize);
        }
        EXPECT_GE(v->size(), c.fieldEnd);
    }
    size_t linkFields = 0;
    for (const ItemChain *chain : kItemChains) {
        for (uint32_t i = 0; i < chain->count; ++i) {
            const VAR_FIELD *f = LinkField(chain->links[i]);
            if (f == nullptr) continue;
            ++linkFields;
            sim::VarGuid guid;
            std::memcpy(guid.data(), &f->guid, guid.size());
            const auto *v = fw->store.Find(std::u16string(f->name), guid);
            ASSERT_NE(v, nullptr) << "item " << std::hex << chain->links[i].descriptor.id << ": variable not seeded";
            EXPECT_GE(v->size(), f->offset + f->size) << "item " << std::hex << chain->links[i].descriptor.id;
        }
    }
    EXPECT_GT(linkFields, 0u);
    EXPECT_EQ(fw->store.Field("SetupLedData", 3), 2u) << "lighting on by default";
}

TEST_F(MailboxTest, VariableStoreSurvivesSaveAndLoad) {
    fw->store.SetField("SetupLedData", 3, 1, 1);
    fw->store.Set(u"Extra", sim::kSetupGuid, {1, 2, 3});
    const auto state = board.StateJson();
    ASSERT_TRUE(state["sections"].contains(sim::kVariablesSection));

    sim::Board other;
    sim::BuildStandardBoard(other, board.Profile());
    std::string error;
    ASSERT_TRUE(other.LoadStateJson(state, &error)) << error;
    EXPECT_EQ(other.Find<sim::FirmwareModels>()->store.All(), fw->store.All());

    // Bad data is refused and leaves the store as it was.
    auto bad = state;
    bad["sections"][sim::kVariablesSection][0]["data"] = "xyz";
    EXPECT_FALSE(other.LoadStateJson(bad, &error));
    EXPECT_EQ(other.Find<sim::FirmwareModels>()->store.All(), fw->store.All());
}

}  // namespace
