// Random mapping faults over the whole plug-in: whatever mapping fails, building the
// catalogue and serving every item must neither crash, nor leave a mapping open or the
// lock owned, nor give an answer that is not the variable store's content or a failure
// answer (0, no answer, not supported), nor write a value nobody set. Some seeds also
// silence the firmware part-way. The seed is in the test name, so a failure can be
// replayed.
//
// What each item does with the firmware is learnt from a run without faults: the fields
// its calls touch and how it writes them (the value it was given, a lighting state code,
// or bits merged into what it read).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "fixture.h"
#include "itembridge/framework/item.h"
#include "tests/framework/registered_items.h"

namespace {

using sim::MailboxFirmware;
using sim::MailboxRequest;

struct Field {
    std::u16string name;
    sim::VarGuid guid;
    uint32_t offset = 0, size = 0;
    auto Key() const { return std::tie(name, guid, offset, size); }
    bool operator<(const Field &o) const { return Key() < o.Key(); }
    bool operator==(const Field &o) const { return Key() == o.Key(); }
};

Field FieldOf(const MailboxRequest &r) { return Field{r.name, r.guid, r.offset, r.size}; }

uint32_t Mask(uint32_t value, uint32_t size) { return size >= 4 ? value : value & ((1u << (8 * size)) - 1); }

// How an item writes the one field it serves.
enum class Writes { kUnknown, kGivenValue, kStateCode, kMergedBits };

struct Learnt {
    std::set<Field> fields;  // every field its calls touched
    Writes writes = Writes::kUnknown;
    bool readsOnGet = false;  // the first get reads the field (a cached variable item)
    bool answersField = false;  // the first get answers what the field holds
    std::set<std::pair<Field, uint32_t>> wrote;  // every (field, value) its sets wrote
    Field field;
    uint32_t mergedBits = 0;  // MergedBits: the bits a set adds to what it read
};

// The host's calls for one item, twice: get, set 0, get, set 1 (with REQ_STORE).
constexpr uint32_t kSetValues[] = {0, 1};

class RandomMappingFaults : public FirmwareTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    // OsIndications holds a bit of its own, so that a merge that loses it shows.
    void SeedStore() { fw->store.SetField("OsIndications", 0, 1, 0x04); }

    uint32_t Content(const Field &f) {
        const auto *v = fw->store.Find(f.name, f.guid);
        uint32_t value = 0;
        for (uint32_t i = 0; v && i < f.size && f.offset + i < v->size(); ++i)
            value |= uint32_t((*v)[f.offset + i]) << (8 * i);
        return value;
    }
    std::vector<MailboxRequest> Since(size_t from) const {
        const auto &all = fw->mailbox.Requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }

    // Runs the plug-in without faults and learns what every registered item does.
    void Learn() {
        FreshBoard();
        SeedStore();
        ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
        for (const auto &r : fw->mailbox.Requests()) buildFields_.insert(FieldOf(r));
        for (const auto &[h, d] : bktest::Registrations()) {
            Learnt &l = learnt_[d.id];
            std::vector<std::vector<MailboxRequest>> sets;
            for (uint32_t value : kSetValues) {
                size_t at = fw->mailbox.Requests().size();
                ITEM_STATUS g{};
                h.get(&g);
                if (value == kSetValues[0]) {
                    l.readsOnGet = Since(at).size() == 1 && Since(at)[0].command == MailboxFirmware::kCmdGet;
                    l.answersField = l.readsOnGet && g.value == Mask(Since(at)[0].answer, Since(at)[0].size);
                }
                for (const auto &r : Since(at)) l.fields.insert(FieldOf(r));
                at = fw->mailbox.Requests().size();
                ITEM_STATUS s{};
                s.value = value;
                s.request = REQ_STORE;
                h.set(&s);
                sets.push_back(Since(at));
                for (const auto &r : sets.back()) {
                    l.fields.insert(FieldOf(r));
                    if (r.command == MailboxFirmware::kCmdSet) l.wrote.insert({FieldOf(r), Mask(r.value, r.size)});
                }
            }
            if (l.fields.size() != 1) continue;
            l.field = *l.fields.begin();
            const auto only = [](const std::vector<MailboxRequest> &rs, uint32_t command) {
                return rs.size() == 1 && rs[0].command == command && rs[0].handled;
            };
            if (l.readsOnGet && only(sets[0], MailboxFirmware::kCmdSet) && only(sets[1], MailboxFirmware::kCmdSet) &&
                sets[0][0].value == kSetValues[0] && sets[1][0].value == kSetValues[1]) {
                l.writes = Writes::kGivenValue;
            } else if (!l.readsOnGet && only(sets[0], MailboxFirmware::kCmdSet) && sets[0][0].value <= 3) {
                l.writes = Writes::kStateCode;
            } else if (!l.readsOnGet && sets[0].size() == 2 && sets[0][0].command == MailboxFirmware::kCmdGet &&
                       sets[0][1].command == MailboxFirmware::kCmdSet) {
                l.writes = Writes::kMergedBits;
                l.mergedBits = sets[0][1].value & ~sets[0][0].answer;
            }
        }
    }

    // Values the learnt items may leave in a field: what it held, or what they write.
    bool StoreMayHold(const Field &f, uint32_t value, uint32_t initial) const {
        if (value == initial) return true;
        for (const auto &[id, l] : learnt_) {
            if (!(l.field == f)) continue;
            switch (l.writes) {
                case Writes::kGivenValue:
                    for (uint32_t v : kSetValues)
                        if (value == Mask(v, f.size)) return true;
                    break;
                case Writes::kStateCode: if (value <= 3) return true; break;
                case Writes::kMergedBits: if (value == (initial | l.mergedBits)) return true; break;
                case Writes::kUnknown: return true;
            }
        }
        return false;
    }

    std::set<Field> buildFields_;
    std::map<uint32_t, Learnt> learnt_;
};

TEST_P(RandomMappingFaults, AnswersAreTheStoreOrAFailure) {
    const uint32_t seed = GetParam();
    Learn();
    ASSERT_FALSE(learnt_.empty());

    FreshBoard();
    SeedStore();
    const auto initial = fw->store.All();
    board.RandomMappingFaults(seed, 0.25);
    if (seed % 4 == 0) {
        // The firmware stops answering after `seed` requests (this handler runs after
        // the mailbox's).
        board.AddSmiHandler([this, seed, smis = 0u](const sim::SmiContext &) mutable {
            if (++smis == seed) fw->mailbox.SetAnswering(false);
        });
    }
    ASSERT_EQ(ItemBridgeEntry(nullptr, kReasonProcessAttach, nullptr), TRUE);
    sim::ExpectNoOpenResources(board);
    for (const auto &r : fw->mailbox.Requests()) {
        EXPECT_TRUE(buildFields_.count(FieldOf(r))) << "seed " << seed << ": building asked for another field";
        EXPECT_EQ(r.command, MailboxFirmware::kCmdGet) << "seed " << seed << ": catalogue building wrote";
    }

    const std::set<int32_t> codes = {STS_NO_ANSWER, STS_NOT_SUPPORT, STS_SUCCESS, STS_SUCCESS | STS_IS_DEFAULT,
                                     STS_NOT_IMPLEMENTED, STS_BUFFER_TOO_SMALL};
    for (const auto &[h, d] : bktest::Registrations()) {
        const auto found = learnt_.find(d.id);
        const Learnt *l = found == learnt_.end() ? nullptr : &found->second;
        std::set<uint32_t> known = {0};  // what the item may answer from its cache
        for (uint32_t value : kSetValues) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " item " + sim::Hex(d.id) + " set " + std::to_string(value));
            // A read the catalogue made while building may come again: a cache whose read
            // failed is empty and reads on the next use (a sibling's value, too).
            const auto touchesOwnFields = [&](const std::vector<MailboxRequest> &rs) {
                for (const auto &r : rs)
                    EXPECT_TRUE((l && l->fields.count(FieldOf(r))) ||
                                (r.command == MailboxFirmware::kCmdGet && buildFields_.count(FieldOf(r))))
                        << "request for another field";
            };

            size_t at = fw->mailbox.Requests().size();
            ITEM_STATUS g{};
            h.get(&g);
            EXPECT_TRUE(codes.count(g.code)) << "get code " << g.code;
            touchesOwnFields(Since(at));
            if (l && l->answersField && l->writes != Writes::kUnknown) {
                bool read = false;
                for (const auto &r : Since(at)) read = read || (r.handled && r.command == MailboxFirmware::kCmdGet);
                if (read) {
                    EXPECT_TRUE(g.value == 0 || g.value == Mask(Content(l->field), l->field.size))
                        << "get answered " << g.value << ", the store holds " << Content(l->field);
                } else {
                    EXPECT_TRUE(known.count(g.value)) << "get answered " << g.value << " without reading the field";
                }
                known.insert(g.value);
            }

            const uint32_t before = l ? Content(l->field) : 0;
            at = fw->mailbox.Requests().size();
            ITEM_STATUS s{};
            s.value = value;
            s.request = REQ_STORE;
            h.set(&s);
            EXPECT_TRUE(codes.count(s.code)) << "set code " << s.code;
            touchesOwnFields(Since(at));
            if (s.code == STS_SUCCESS) known.insert(value);
            for (const auto &r : Since(at)) {
                if (!l || r.command != MailboxFirmware::kCmdSet) continue;
                switch (l->writes) {
                    case Writes::kGivenValue: EXPECT_EQ(r.value, value) << "wrote a value it was not given"; break;
                    case Writes::kStateCode: EXPECT_LE(r.value, 3u) << "wrote no state code"; break;
                    case Writes::kMergedBits:
                        EXPECT_EQ(r.value, before | l->mergedBits) << "merged into a value it did not read";
                        break;
                    case Writes::kUnknown: break;
                }
            }
        }
    }

    // The store holds only what it held or what a set wrote.
    for (const auto &[key, bytes] : fw->store.All()) {
        const auto &was = initial.at(key);
        ASSERT_EQ(bytes.size(), was.size());
        for (uint32_t at = 0; at < bytes.size(); ++at) {
            if (bytes[at] == was[at]) continue;
            bool explained = false;
            for (const auto &[id, l] : learnt_) {
                // Items serving several fields (a composite switch) write what they wrote
                // without faults.
                for (const auto &[f, v] : l.wrote) {
                    if (f.name != key.first || f.guid != key.second || at < f.offset || at >= f.offset + f.size)
                        continue;
                    uint32_t now = 0;
                    for (uint32_t k = 0; k < f.size; ++k) now |= uint32_t(bytes[f.offset + k]) << (8 * k);
                    explained = explained || (l.fields.size() > 1 && now == v);
                }
            }
            for (const auto &[id, l] : learnt_) {
                if (explained) break;
                const Field &f = l.field;
                if (l.fields.size() != 1 || f.name != key.first || f.guid != key.second || at < f.offset ||
                    at >= f.offset + f.size)
                    continue;
                uint32_t now = 0, then = 0;
                for (uint32_t k = 0; k < f.size; ++k) {
                    now |= uint32_t(bytes[f.offset + k]) << (8 * k);
                    then |= uint32_t(was[f.offset + k]) << (8 * k);
                }
                explained = StoreMayHold(f, now, then);
                break;
            }
            EXPECT_TRUE(explained) << "seed " << seed << ": " << sim::VariableStore::Narrow(key.first) << " byte "
                                   << sim::Hex(at) << " holds a value nobody set";
        }
    }
    EXPECT_EQ(fw->lockParty.Word() & 0x2u, 0u) << "seed " << seed << ": lock left owned";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomMappingFaults, ::testing::Range(1u, 41u),
                         [](const auto &info) { return "seed" + std::to_string(info.param); });

}  // namespace
