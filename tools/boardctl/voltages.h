// Voltage items for boardctl: the list-valued adaptive voltages (offset, target and mode
// fields exchanged through the status record's buffer) and the board voltages shown in
// volts.
#pragma once

#include <nlohmann/json_fwd.hpp>  // declarations only: users of the JSON forms include json.hpp

#include <optional>
#include <string>
#include <vector>

#include "itembridge/framework/item.h"

namespace boardctl {

// ---- list-valued items ----

// Items whose value is a list of offset, target and mode fields: the adaptive voltages
// (kind byte 0x0D of group 0x03).
bool IsListItem(const ITEM_DESCRIPTOR &d);
// Items that exchange their value through the record's buffer (kind byte 0x0D): the
// adaptive voltages, and the fan items whose lists `boardctl fan` shows.
bool TakesBuffer(const ITEM_DESCRIPTOR &d);
// Words a list get is given room for: three seven-word fields and the end mark.
constexpr uint32_t kListWords = 22;

struct ListField {
    std::string name;  // "offset", "target", "mode"
    uint32_t key = 0;
    uint32_t value = 0;
    uint32_t defaultValue = 0;
    int32_t first = 0;  // what index 0 stands for (mV for offset and target)
    uint32_t step = 1;
    uint32_t count = 0;
};
// The fields of a successful list get (buffer and bufferSize of the record).
std::vector<ListField> ListFields(const ITEM_STATUS &st);
// "offset 974 (-25 mV), target 950 (1200 mV), mode 1 (override)"
std::string ListText(const std::vector<ListField> &fields);
nlohmann::json ListJson(const std::vector<ListField> &fields);
// "target=1200mV", "target=1.2V", "target=#950", "target=none", "mode=override": the
// field's key and index; error says what is valid (the values really accepted).
std::optional<std::pair<uint32_t, uint32_t>> ParseFieldAssignment(const std::vector<ListField> &fields,
                                                                  const std::string &text, bool force,
                                                                  std::string &error);

// ---- voltages in volts ----

// The board and regulator voltages (kind byte 0x02 of group 0x03): an index stands for
// minValue + index * step, in 10 uV units when minValue's top byte is 0xFE, else in mV
// (a negative minimum: an offset).
bool IsVoltageItem(const ITEM_DESCRIPTOR &d);
// Microvolts of an index.
int64_t VoltageOf(const ITEM_DESCRIPTOR &d, uint32_t index);
// "1.200 V", "offset -0.635 V".
std::string VoltsText(const ITEM_DESCRIPTOR &d, uint32_t index);
// "1.35V", "1350mV", "-25mV" (a unit is needed) or "#25" (an index): the index it stands
// for; error names the values really accepted. force lets an index form out of range.
std::optional<uint32_t> ParseVoltage(const ITEM_DESCRIPTOR &d, const std::string &text, bool force, std::string &error);

}  // namespace boardctl
