// The layout generator: what it makes of good definitions, and that it refuses bad
// ones with a message naming the field.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "layoutgen.h"

namespace {

// Runs both generator stages on one text and joins the errors, one per line. BuildTable is skipped
// when parsing fails or when the text does not hold exactly one structure; in the second case the
// result can be false with an empty message.
bool Build(const std::string &text, layoutgen::Table &table, std::string &message) {
  std::vector<layoutgen::Structure> structures;
  std::vector<std::string> errors;
  bool ok = layoutgen::ParseDefinitions(text, "test.layout", structures, errors);
  ok = ok && structures.size() == 1 && layoutgen::BuildTable(structures[0], table, errors);
  message.clear();
  for (const auto &e : errors) message += e + "\n";
  return ok;
}

TEST(Layoutgen, ExpandsArraysAndKeepsPins) {
  layoutgen::Table t;
  std::string msg;
  // The pins after '@' state offsets that the fields reach anyway. Revision fills byte 0, so Did
  // starts at 1; Did ends at 3 and three CHAR16 take 6 bytes, so Mask starts at 9.
  ASSERT_TRUE(Build("// header\nstruct Demo {\n  UINT8 Revision;\n  UINT16 Did @ 0x1;\n"
                    "  CHAR16 Name[3]; /* text */\n  UINT64 Mask @ 9;\n  BOOLEAN Last;\n};\n",
                    t, msg))
      << msg;
  EXPECT_EQ(t.name, "Demo");
  // Mask covers bytes 9 to 16 and Last is byte 17, so the size is 18.
  EXPECT_EQ(t.bytes, 18u);
  EXPECT_EQ(layoutgen::EmitRows(t),
            "  { \"Revision\", 0x0000, 1 },\n"
            "  { \"Did\", 0x0001, 2 },\n"
            "  { \"Name[0]\", 0x0003, 2 },\n"
            "  { \"Name[1]\", 0x0005, 2 },\n"
            "  { \"Name[2]\", 0x0007, 2 },\n"
            "  { \"Mask\", 0x0009, 8 },\n"
            "  { \"Last\", 0x0011, 1 },\n");
}

struct Refusal {
  const char *label;
  // Must stay on a single line: the test puts it on the second line of the text and expects
  // "test.layout:2" in the message.
  const char *body;      // members of struct Bad
  const char *expected;  // must appear in the message
};

// The longest name that fits: 47 characters and the terminating NUL fill 48 bytes.
const std::string k47(47, 'N');

// For Gap, A ends at 1 but B is pinned to 2. For Overlap, A takes bytes 0 and 1 but B is pinned to
// 1. The expected text is a fragment, so the rest of a message may change freely.
const Refusal kRefusals[] = {
    {"Gap", "UINT8 A; UINT8 B @ 2;", "field 'B': gap"},
    {"Overlap", "UINT16 A; UINT8 B @ 1;", "field 'B': overlap"},
    {"DuplicateName", "UINT8 Twice; UINT16 Other; UINT8 Twice;", "field 'Twice': duplicate name"},
    {"DigitFirst", "UINT8 A; UINT8 9Lives;", "field '9Lives': name starts with a digit"},
    {"UnsupportedSize", "UINT8 A; UINT24 Odd;", "field 'Odd': unsupported size 3"},
    {"UnknownType", "UINT8 A; FLOAT Weird;", "field 'Weird': unknown type"},
    {"EmptyArray", "UINT8 None[0];", "field 'None'"},
    {"TwoDimensions", "UINT8 Grid[2][2];", "field 'Grid': only one-dimensional"},
    {"MissingSemicolon", "UINT8 A UINT8 B;", "field 'A': expected ';'"},
};

class RefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, NamesTheField) {
  layoutgen::Table t;
  std::string msg;
  EXPECT_FALSE(Build(std::string("struct Bad {\n") + GetParam().body + "\n};\n", t, msg));
  EXPECT_NE(msg.find(GetParam().expected), std::string::npos) << msg;
  EXPECT_NE(msg.find("test.layout:2"), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Definitions, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.label); });

TEST(Layoutgen, NamesMustFitFortyEightBytesWithTheirIndex) {
  layoutgen::Table t;
  std::string msg;
  EXPECT_TRUE(Build("struct S { UINT8 " + k47 + "; };", t, msg)) << msg;
  // One character more leaves no room for the NUL.
  EXPECT_FALSE(Build("struct S { UINT8 " + k47 + "X; };", t, msg));
  EXPECT_NE(msg.find("field '" + k47 + "X'"), std::string::npos) << msg;
  EXPECT_NE(msg.find("48 characters"), std::string::npos) << msg;
  // The last element's name decides: 44 characters + "[9]" fit, + "[10]" do not.
  std::string n44(44, 'A');
  // Eleven elements end in "[10]", which makes 44 + 4 = 48 characters. The error names the array
  // as written in the definition, without an index.
  EXPECT_FALSE(Build("struct S { UINT8 " + n44 + "[11]; };", t, msg));
  EXPECT_NE(msg.find("field '" + n44 + "'"), std::string::npos) << msg;
  EXPECT_TRUE(Build("struct S { UINT8 " + n44 + "[10]; };", t, msg)) << msg;
}

#ifdef LAYOUTGEN_EXE
// The tool as the build runs it: nothing is written when a definition is refused.
TEST(LayoutgenTool, RefusesBadDefinitionsWithoutWritingTables) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  // What an earlier run with the same id left behind is removed first.
  fs::path dir = fs::temp_directory_path() / ("layoutgen-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  std::ofstream(dir / "good.layout") << "struct Good { UINT8 A; UINT16 B; };\n";
  std::ofstream(dir / "bad.layout") << "struct Bad {\n  UINT8 A;\n  UINT8 A;\n};\n";
  std::string base = std::string(LAYOUTGEN_EXE) + " -o " + (dir / "out").string() + " ";
  std::string err = (dir / "err.txt").string();
  // The good file comes first on purpose: a tool that wrote each table as soon as it was read
  // would leave Good.inc behind before it met the bad file.
  int rc = std::system((base + (dir / "good.layout").string() + " " + (dir / "bad.layout").string() + " 2>" + err).c_str());
  EXPECT_NE(rc, 0);
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("bad.layout:3: struct Bad, field 'A': duplicate name"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir / "out" / "Good.inc"));
  EXPECT_FALSE(fs::exists(dir / "out" / "layout_sizes.h"));

  // The same good file alone must pass, which shows that the refusal above came from bad.layout.
  EXPECT_EQ(std::system((base + (dir / "good.layout").string()).c_str()), 0);
  std::ifstream sizes(dir / "out" / "layout_sizes.h");
  std::string s((std::istreambuf_iterator<char>(sizes)), std::istreambuf_iterator<char>());
  EXPECT_NE(s.find("#define SETUP_LAYOUT_ENTRIES_Good 2"), std::string::npos) << s;
  // UINT8 and UINT16 take 1 + 2 = 3 bytes.
  EXPECT_NE(s.find("#define SETUP_LAYOUT_BYTES_Good 3"), std::string::npos) << s;
  fs::remove_all(dir);
}
#endif

}  // namespace
