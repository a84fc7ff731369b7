/*
 * Turns packed structure definitions into rows of name, offset and size, and prints them as C++
 * initializers. A tokeniser feeds the parser, which stops at its first error because it has no way
 * to resume after one. The builder then assigns offsets as a running sum and gathers the faults of
 * a whole structure, and a separate pass checks the finished rows from their names and numbers
 * alone. Messages are appended to the caller's list, which may already hold some, so the two
 * checking steps judge success by whether it grew.
 */
#include "layoutgen.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace layoutgen {
namespace {

struct TypeInfo {
  const char *name;
  unsigned size;
};

// Scalar types of the setup structures and their byte sizes.
constexpr TypeInfo kTypes[] = {
    {"UINT8", 1},  {"INT8", 1},   {"CHAR8", 1},  {"BOOLEAN", 1},
    {"UINT16", 2}, {"INT16", 2},  {"CHAR16", 2},
    {"UINT32", 4}, {"INT32", 4},
    {"UINT64", 8}, {"INT64", 8},
};

bool SupportedSize(uint64_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// Size of a type name: a listed type, or UINTn/INTn with n a multiple of 8 (so that an
// odd width such as UINT24 is reported as an unsupported size rather than unknown).
// Returns 0 for a name that is no type at all.
uint64_t TypeSize(const std::string &type) {
  for (const auto &t : kTypes)
    if (type == t.name) return t.size;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test
  // giving the index of the first digit. A bare "INT" or "UINT" has no digits and is no type.
  std::size_t digits = type.rfind("INT", 0) == 0 ? 3 : type.rfind("UINT", 0) == 0 ? 4 : 0;
  if (digits == 0 || digits == type.size()) return 0;
  uint64_t bits = 0;
  for (std::size_t i = digits; i < type.size(); ++i) {
    // The limit is tested before the multiplication, so bits never exceeds 10249 and a long run of
    // digits cannot overflow.
    if (!std::isdigit(static_cast<unsigned char>(type[i])) || bits > 1024) return 0;
    bits = bits * 10 + static_cast<uint64_t>(type[i] - '0');
  }
  // UINT24 gives 3 bytes, which the parser refuses as a size; UINT12 and INT0 give 0 and count as
  // unknown.
  return bits % 8 == 0 && bits != 0 ? bits / 8 : 0;
}

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<unsigned long long>(v));
  return buf;
}

// Tokeniser over the definition text: identifiers, numbers and single punctuation
// characters; comments and white space are skipped.
class Lexer {
 public:
  Lexer(const std::string &text, const std::string &file) : text_(text), file_(file) {}

  struct Token {
    enum Kind { kEnd, kWord, kNumber, kPunct, kBad } kind = kEnd;
    std::string text;
    int line = 0;
  };

  // The line is taken after the skipping, so it is the one the token starts on. At the end of the
  // text every further call returns kEnd with empty text.
  Token Next() {
    SkipSpace();
    Token t;
    t.line = line_;
    if (pos_ >= text_.size()) return t;
    char c = text_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || std::isdigit(static_cast<unsigned char>(c))) {
      // Words and numbers share one scan so that "9Lives" comes out as one token and
      // can be reported as a name starting with a digit.
      std::size_t start = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
        ++pos_;
      t.text = text_.substr(start, pos_ - start);
      // "16" and "0x10" are numbers; "9Lives", "0x" and a value beyond 64 bits come out as words,
      // so the parser refuses them where a count or offset must stand.
      t.kind = std::isdigit(static_cast<unsigned char>(c)) && IsNumber(t.text) ? Token::kNumber : Token::kWord;
      return t;
    }
    ++pos_;
    t.text = std::string(1, c);
    // Any other character becomes a one-character kBad token, which lets the parser quote it in
    // its message.
    t.kind = std::string("{}[];@").find(c) != std::string::npos ? Token::kPunct : Token::kBad;
    return t;
  }

  std::string Where(int line) const { return file_ + ":" + std::to_string(line); }

  static bool IsNumber(const std::string &s) {
    uint64_t v;
    return ParseNumber(s, v);
  }

  // Only the 0x prefix changes the base, so "010" is ten. On failure v may hold the digits read so
  // far and must not be used.
  static bool ParseNumber(const std::string &s, uint64_t &v) {
    v = 0;
    if (s.empty()) return false;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    std::size_t i = hex ? 2 : 0;
    for (; i < s.size(); ++i) {
      int d;
      char c = s[i];
      if (std::isdigit(static_cast<unsigned char>(c))) d = c - '0';
      else if (hex && std::isxdigit(static_cast<unsigned char>(c))) d = std::tolower(c) - 'a' + 10;
      else return false;
      uint64_t base = hex ? 16 : 10;
      // Tests v * base + d against the maximum without computing it. For 18446744073709551616 the
      // last step has v = 1844674407370955161 and d = 6, one above the limit of
      // 1844674407370955160.
      if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return false;
      v = v * base + static_cast<uint64_t>(d);
    }
    return true;
  }

 private:
  // Line comments, and '#' lines treated the same way, stop before their newline so that the next
  // round counts it.
  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') { ++line_; ++pos_; }
      else if (std::isspace(static_cast<unsigned char>(c))) ++pos_;
      else if (text_.compare(pos_, 2, "//") == 0 || c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.compare(pos_, 2, "/*") == 0) {
        pos_ += 2;
        while (pos_ < text_.size() && text_.compare(pos_, 2, "*/") != 0) {
          if (text_[pos_] == '\n') ++line_;
          ++pos_;
        }
        pos_ = pos_ < text_.size() ? pos_ + 2 : pos_;
      } else break;
    }
  }

  // Both strings are held by reference and must outlive the lexer.
  const std::string &text_;
  const std::string &file_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// An empty name is refused, which lets callers look at name[0] once this has returned true.
bool ValidNameChars(const std::string &name) {
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return !name.empty();
}

}  // namespace

// Structures are appended to out as they are completed, so those before a failing one remain there
// when the result is false.
bool ParseDefinitions(const std::string &text, const std::string &file,
                      std::vector<Structure> &out, std::vector<std::string> &errors) {
  Lexer lex(text, file);
  using Token = Lexer::Token;
  auto fail = [&](const Token &t, const std::string &msg) {
    errors.push_back(lex.Where(t.line) + ": " + msg);
    return false;
  };
  auto shown = [](const Token &t) { return t.kind == Token::kEnd ? std::string("end of file") : "'" + t.text + "'"; };

  for (Token t = lex.Next(); t.kind != Token::kEnd; t = lex.Next()) {
    if (t.kind != Token::kWord || t.text != "struct") return fail(t, "expected 'struct', found " + shown(t));
    Token name = lex.Next();
    // A pure number is let through as a name here; the builder rejects it later with a message
    // about the name itself.
    if (name.kind != Token::kWord && name.kind != Token::kNumber)
      return fail(name, "expected a structure name after 'struct', found " + shown(name));
    Structure s;
    s.name = name.text;
    s.where = lex.Where(name.line);
    Token open = lex.Next();
    // Comparing the text alone is enough: words hold no punctuation and the end token's text is
    // empty.
    if (open.text != "{") return fail(open, "expected '{' after 'struct " + s.name + "', found " + shown(open));
    for (;;) {
      Token type = lex.Next();
      if (type.text == "}") break;
      if (type.kind != Token::kWord) return fail(type, "in struct " + s.name + ": expected a member type or '}', found " + shown(type));
      Token mname = lex.Next();
      if (mname.kind != Token::kWord && mname.kind != Token::kNumber)
        return fail(mname, "in struct " + s.name + ": expected a member name after '" + type.text + "', found " + shown(mname));
      Member m;
      m.type = type.text;
      m.name = mname.text;
      m.where = lex.Where(mname.line);
      uint64_t size = TypeSize(type.text);
      if (size == 0) return fail(type, "field '" + m.name + "': unknown type '" + type.text + "'");
      if (!SupportedSize(size))
        return fail(type, "field '" + m.name + "': unsupported size " + std::to_string(size) + " (type " + type.text +
                              "); fields are 1, 2, 4 or 8 bytes");
      m.size = static_cast<unsigned>(size);
      // From here next is always the first token not yet consumed, so the optional "[n]" and "@
      // offset" parts can each be absent, but must come in this order.
      Token next = lex.Next();
      if (next.text == "[") {
        Token n = lex.Next();
        uint64_t count;
        if (n.kind != Token::kNumber || !Lexer::ParseNumber(n.text, count))
          return fail(n, "field '" + m.name + "': expected an element count, found " + shown(n));
        // The builder computes count - 1 for the last element's name, which would wrap for zero.
        // The upper limit, 65536 included, bounds the rows one member can produce.
        if (count == 0) return fail(n, "field '" + m.name + "': an array needs at least one element");
        if (count > 0x10000) return fail(n, "field '" + m.name + "': element count " + n.text + " is too large");
        m.count = count;
        Token close = lex.Next();
        if (close.text != "]") return fail(close, "field '" + m.name + "': expected ']', found " + shown(close));
        next = lex.Next();
        if (next.text == "[") return fail(next, "field '" + m.name + "': only one-dimensional arrays are supported");
      }
      if (next.text == "@") {
        Token off = lex.Next();
        uint64_t pin;
        if (off.kind != Token::kNumber || !Lexer::ParseNumber(off.text, pin))
          return fail(off, "field '" + m.name + "': expected an offset after '@', found " + shown(off));
        m.pin = pin;
        next = lex.Next();
      }
      if (next.text != ";") return fail(next, "field '" + m.name + "': expected ';', found " + shown(next));
      s.members.push_back(std::move(m));
    }
    Token semi = lex.Next();
    if (semi.text != ";") return fail(semi, "expected ';' after the closing '}' of struct " + s.name + ", found " + shown(semi));
    out.push_back(std::move(s));
  }
  return true;
}

// out is cleared and refilled even when the result is false, so its rows are meaningful only on
// success.
bool BuildTable(const Structure &s, Table &out, std::vector<std::string> &errors) {
  std::size_t before = errors.size();
  auto fail = [&](const Member &m, const std::string &msg) {
    errors.push_back(m.where + ": struct " + s.name + ", field '" + m.name + "': " + msg);
  };
  out.name = s.name;
  out.rows.clear();
  if (!ValidNameChars(s.name) || std::isdigit(static_cast<unsigned char>(s.name[0])))
    errors.push_back(s.where + ": struct name '" + s.name + "' is not a valid name");
  if (s.members.empty()) errors.push_back(s.where + ": struct " + s.name + " has no fields");

  std::set<std::string> members;
  uint64_t offset = 0;
  for (const Member &m : s.members) {
    if (!ValidNameChars(m.name)) fail(m, "name may contain only letters, digits and '_'");
    else if (std::isdigit(static_cast<unsigned char>(m.name[0]))) fail(m, "name starts with a digit");
    if (!members.insert(m.name).second) fail(m, "duplicate name");
    if (!SupportedSize(m.size)) fail(m, "unsupported size " + std::to_string(m.size));
    // The last element has the longest name, so one test covers the array. A 44-character member
    // with 16 elements ends in "[15]" and reaches 48, one too many.
    std::string longest = m.count ? m.name + "[" + std::to_string(*m.count - 1) + "]" : m.name;
    if (longest.size() > kMaxNameLength)
      fail(m, "name '" + longest + "' has " + std::to_string(longest.size()) + " characters; at most " +
                  std::to_string(kMaxNameLength) + " fit");
    // A pin is only compared, never used to move the field. After a single UINT8 the offset is 1,
    // so a pin at 0x0003 reports a gap of 2 bytes and layout goes on from 1.
    if (m.pin && *m.pin > offset)
      fail(m, "gap: pinned at " + Hex(*m.pin) + " but the previous field ends at " + Hex(offset) + " (" +
                  std::to_string(*m.pin - offset) + " bytes not described)");
    else if (m.pin && *m.pin < offset)
      fail(m, "overlap: pinned at " + Hex(*m.pin) + " but the previous field ends at " + Hex(offset) + " (" +
                  std::to_string(offset - *m.pin) + " bytes described twice)");
    if (m.count) {
      for (uint64_t i = 0; i < *m.count; ++i) {
        out.rows.push_back({m.name + "[" + std::to_string(i) + "]", offset, m.size});
        offset += m.size;
      }
    } else {
      out.rows.push_back({m.name, offset, m.size});
      offset += m.size;
    }
  }
  out.bytes = offset;
  // The row check runs only on a structure without faults so far; otherwise a duplicate name, for
  // one, would be reported twice.
  if (errors.size() != before) return false;
  return CheckRows(s.name, out.rows, errors);
}

bool CheckRows(const std::string &table, const std::vector<Row> &rows, std::vector<std::string> &errors) {
  std::size_t before = errors.size();
  auto fail = [&](const Row &r, const std::string &msg) {
    errors.push_back(table + ", field '" + r.name + "': " + msg);
  };
  if (rows.empty()) errors.push_back(table + ": no fields");
  std::set<std::string> names;
  // The set of full names cannot see that "A" and "A[0]" clash; this map can, as it is keyed by
  // the name without its index.
  std::map<std::string, uint64_t> scalarOrArray;  // base name -> 0 for scalars, 1 for arrays
  std::string arrayBase;                          // array whose elements are being walked
  uint64_t nextIndex = 0, elementSize = 0, expected = 0;
  for (const Row &r : rows) {
    if (r.offset != expected)
      fail(r, std::string(r.offset > expected ? "gap" : "overlap") + ": at " + Hex(r.offset) + ", expected " + Hex(expected));
    // Continues from the row's own end, so one misplaced row gives one message instead of one for
    // every row after it.
    expected = r.offset + r.size;
    if (!SupportedSize(r.size)) fail(r, "unsupported size " + std::to_string(r.size));
    if (r.name.size() > kMaxNameLength) fail(r, "name longer than " + std::to_string(kMaxNameLength) + " characters");
    if (!names.insert(r.name).second) fail(r, "duplicate name");

    std::string base = r.name;
    bool element = false;
    uint64_t index = 0;
    std::size_t open = r.name.find('[');
    if (open != std::string::npos) {
      base = r.name.substr(0, open);
      // Drops both brackets: "A[12]" has size 5 and open 1, leaving 2 characters. If '[' is the
      // last character the length wraps to npos, digits is empty and the next test refuses it.
      std::string digits = r.name.substr(open + 1, r.name.size() - open - 2);
      // Leading zeros are refused because "A[1]" and "A[01]" would otherwise name the same element
      // without being duplicates.
      bool ok = r.name.back() == ']' && !digits.empty() && (digits == "0" || digits[0] != '0');
      for (char c : digits) ok = ok && std::isdigit(static_cast<unsigned char>(c));
      if (!ok || !Lexer::ParseNumber(digits, index)) {
        fail(r, "malformed element index");
        continue;
      }
      element = true;
    }
    if (!ValidNameChars(base)) fail(r, "name may contain only letters, digits and '_' (and one element index)");
    else if (std::isdigit(static_cast<unsigned char>(base[0]))) fail(r, "name starts with a digit");

    if (element) {
      if (base != arrayBase) {
        if (index != 0) fail(r, "array does not start at index 0");
        // A base already in the map was left earlier. With A[0], B, A[1] the scalar B ends the
        // walk, so A[1] is reported both for its index and as a split array.
        if (scalarOrArray.count(base)) fail(r, "array '" + base + "' is split or also used as a field name");
        scalarOrArray[base] = 1;
        arrayBase = base;
        elementSize = r.size;
      } else {
        if (index != nextIndex) fail(r, "element index " + std::to_string(index) + " follows index " + std::to_string(nextIndex - 1));
        if (r.size != elementSize) fail(r, "element size " + std::to_string(r.size) + " differs from " + std::to_string(elementSize));
      }
      nextIndex = index + 1;
    } else {
      // A scalar ends the current array, so later elements of that array count as a new start.
      arrayBase.clear();
      if (scalarOrArray.count(base) && scalarOrArray[base] == 1) fail(r, "name is also used by an array");
      scalarOrArray[base] = 0;
    }
  }
  return errors.size() == before;
}

// Expects checked rows: their names need no escaping in a string literal, and with at most 47
// characters the line fits the buffer. A 2-byte row A[1] at offset 2 becomes { "A[1]", 0x0002, 2
// }.
std::string EmitRows(const Table &t) {
  std::string s;
  char buf[128];
  for (const Row &r : t.rows) {
    std::snprintf(buf, sizeof buf, "  { \"%s\", 0x%04llX, %llu },\n", r.name.c_str(),
                  static_cast<unsigned long long>(r.offset), static_cast<unsigned long long>(r.size));
    s += buf;
  }
  return s;
}

}  // namespace layoutgen
