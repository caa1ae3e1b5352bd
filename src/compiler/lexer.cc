#include "compiler/lexer.h"

#include "chunk/first_letters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace tavik::compiler {
namespace {

constexpr int kMaxLines = 2147483645;

constexpr std::array<std::string_view, 18> kReserved = {
    "and", "break", "do", "else", "elseif", "end", "for", "function", "if",
    "local", "nil", "not", "or", "repeat", "return", "then", "until", "while"};

// The C library's classification in the "C" locale, without its locale lookups.
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsCntrl(int c) { return (c >= 0 && c < 32) || c == 127; }

// What a byte can be in a name, by table: most of a text's bytes are names.
constexpr std::array<bool, 256> kNameChar = [] {
  std::array<bool, 256> is{};
  for (int c = 0; c < 256; ++c) is[static_cast<std::size_t>(c)] = IsAlpha(c) || IsDigit(c) || c == '_';
  return is;
}();

constexpr bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// The messages of the lexer's own errors, kept out of its loop.
[[gnu::cold, gnu::noinline]] std::string ControlCharMessage(int c) {
  return "invalid control char near `" + TokenText(c) + "'";
}

// Where the reserved words of each first letter begin in kReserved.
constexpr std::array<std::uint8_t, 24> kReservedFrom = FirstLetterIndex(kReserved);
static_assert(std::is_sorted(kReserved.begin(), kReserved.end()));

int ReservedToken(std::string_view name) {
  // Every reserved word is 2 to 8 small letters from `a' to `w'.
  if (name.size() < 2 || name.size() > 8 || name[0] < 'a' || name[0] > 'w') return 0;
  const auto letter = static_cast<std::size_t>(name[0] - 'a');
  for (std::size_t i = kReservedFrom[letter]; i < kReservedFrom[letter + 1]; ++i)
    if (kReserved[i] == name) return TK_AND + static_cast<int>(i);
  return 0;
}

bool IsNameChar(unsigned char c) { return kNameChar[c]; }

// What Lex makes of a byte at once: most tokens are names and bytes that
// stand for themselves, and most of the rest of a text is blanks.
enum ByteClass : std::uint8_t { kOther, kBlank, kNameStart, kItself };
constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> is{};
  constexpr std::string_view kSpecial = "$-[=<>~\"'.";
  for (int c = 0; c < 256; ++c) {
    ByteClass& k = is[static_cast<std::size_t>(c)];
    if (IsBlank(c)) {
      k = kBlank;
    } else if (IsAlpha(c) || c == '_') {
      k = kNameStart;
    } else if (!IsDigit(c) && !IsCntrl(c) && kSpecial.find(static_cast<char>(c)) == std::string_view::npos) {
      k = kItself;  // as the last case of LexToken reads it
    }
  }
  return is;
}();

}  // namespace

std::string TokenText(int token) {
  if (token >= TK_AND && token <= TK_WHILE) return std::string(kReserved[token - TK_AND]);
  switch (token) {
    case TK_NAME: return "<name>";
    case TK_CONCAT: return "..";
    case TK_DOTS: return "...";
    case TK_EQ: return "==";
    case TK_GE: return ">=";
    case TK_LE: return "<=";
    case TK_NE: return "~=";
    case TK_NUMBER: return "<number>";
    case TK_STRING: return "<string>";
    case TK_EOS: return "<eof>";
    default: break;
  }
  if (token >= 32 && token < 127) return std::string(1, static_cast<char>(token));
  char buff[8];
  std::snprintf(buff, sizeof buff, "0x%02X", static_cast<unsigned>(token & 0xff));
  return buff;
}

Lexer::Lexer(std::string_view source, Values values) : source_(source), values_(values == Values::kAll) {
  Next();
  if (current_ == '#') {
    skippedText_ = true;
    do Next();
    while (current_ != '\n' && current_ != kEOZ);
  }
}

void Lexer::Error(const std::string& message) const { throw CompileError(linenumber_, message); }

std::string Near(std::string_view token) { return " near `" + std::string(token.substr(0, kTokenEcho)) + "'"; }

void Lexer::IncLineNumber() {
  Next();
  if (linenumber_ >= kMaxLines) Error("too many lines in a chunk (limit=2147483645)");
  ++linenumber_;
}

void Lexer::ReadNumber(bool comma, SemInfo& seminfo) {
  // The numeral is a stretch of the source, from its point when it starts with one.
  const std::size_t start = comma ? pos_ - 2 : pos_ - 1;
  const char* const text = source_.data();
  const std::size_t size = source_.size();
  std::size_t at = pos_ - 1;
  const auto is = [&](char c) { return at < size && text[at] == c; };
  // The value of one of at most 15 significant digits, an optional point and
  // at most 22 digits after it, without an exponent, is the digits over a
  // power of ten, both exact doubles, so their quotient is rounded as strtod
  // rounds the numeral.
  std::uint64_t digits = 0;
  int significant = 0;    // digits from the first one that is not 0
  std::size_t after = 0;  // digits after the point
  const auto run = [&](bool afterPoint) {
    const std::size_t from = at;
    if (values_) {
      for (; at < size && IsDigit(text[at]); ++at) {
        if (digits == 0 && text[at] == '0') continue;
        if (++significant <= 15) digits = digits * 10 + static_cast<std::uint64_t>(text[at] - '0');
      }
    } else {
      while (at < size && IsDigit(text[at])) ++at;
    }
    if (afterPoint) after += at - from;
  };
  run(comma);
  bool points = false;  // a second point: only strtod tells how the numeral is malformed
  bool point = comma;
  if (is('.')) {
    ++at;
    points = point;
    point = true;
    if (is('.')) {
      pos_ = at + 1;
      Next();
      Error("ambiguous syntax (decimal point x string concatenation)" + Near(source_.substr(start, pos_ - 1 - start)));
    }
  }
  run(point);
  bool exponent = false;
  if (is('e') || is('E')) {
    exponent = true;
    ++at;
    if (is('+') || is('-')) ++at;
    run(true);
  }
  const std::string_view numeral = source_.substr(start, at - start);
  pos_ = at;
  Next();
  if (!exponent && !points) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (!values_) return;  // nothing to tell a well-formed numeral from
    if (significant <= 15 && after < std::size(kPowers)) {
      seminfo.r = static_cast<double>(digits) / kPowers[after];
      return;
    }
  }
  // The numeral holds only digits, one point and an exponent, so strtod's
  // locale and hexadecimal forms never come into play.
  buffer_.assign(numeral);
  char* end = nullptr;
  seminfo.r = std::strtod(buffer_.c_str(), &end);
  if (end == buffer_.c_str() || *end != '\0') Error("malformed number" + Near(buffer_));
}

void Lexer::ReadString(int del, SemInfo& seminfo) {
  std::string& value = seminfo.ts;  // made in place, not copied there
  value.clear();
  Next();  // the opening delimiter is not part of the value
  while (current_ != del) {
    if (current_ != kEOZ && current_ != '\n' && current_ != '\\') {
      // A run of characters that stand for themselves, at once.
      const std::size_t start = pos_ - 1;
      std::size_t end = pos_;
      while (end < source_.size()) {
        const auto c = static_cast<unsigned char>(source_[end]);
        if (c == del || c == '\n' || c == '\\') break;
        ++end;
      }
      value.append(source_.substr(start, end - start));
      pos_ = end;
      Next();
      continue;
    }
    switch (current_) {
      case kEOZ:
      case '\n':
        Error("unfinished string" + Near(static_cast<char>(del) + value.substr(0, kTokenEcho)));
      case '\\':
        Next();
        switch (current_) {
          case 'a': value.push_back('\a'); Next(); break;
          case 'b': value.push_back('\b'); Next(); break;
          case 'f': value.push_back('\f'); Next(); break;
          case 'n': value.push_back('\n'); Next(); break;
          case 'r': value.push_back('\r'); Next(); break;
          case 't': value.push_back('\t'); Next(); break;
          case 'v': value.push_back('\v'); Next(); break;
          case '\n': value.push_back('\n'); IncLineNumber(); break;
          case kEOZ: break;  // reported as unfinished by the loop
          default:
            if (IsDigit(current_)) {
              int c = 0;
              int i = 0;
              do {
                c = 10 * c + (current_ - '0');
                Next();
              } while (++i < 3 && IsDigit(current_));
              if (c > 255) Error("escape sequence too large" + Near(static_cast<char>(del) + value.substr(0, kTokenEcho)));
              value.push_back(static_cast<char>(c));
            } else {
              value.push_back(static_cast<char>(current_));  // \\, \", \' and any other character stand for themselves
              Next();
            }
        }
        break;
      default:
        value.push_back(static_cast<char>(current_));
        Next();
    }
  }
  Next();  // the closing delimiter
}

void Lexer::ReadLongString(SemInfo& seminfo) {
  buffer_.clear();
  Next();  // the second `['
  // Unlike later Lua versions, a line break right after `[[' is part of the value.
  int cont = 0;
  for (;;) {
    switch (current_) {
      case kEOZ:
        Error("unfinished long string" + Near("[[" + buffer_.substr(0, kTokenEcho)));
      case '[':
        SaveAndNext();
        if (current_ == '[') {
          ++cont;
          SaveAndNext();
        }
        continue;
      case ']':
        SaveAndNext();
        if (current_ == ']') {
          if (cont == 0) {
            Next();
            buffer_.pop_back();  // the first `]' of the closing pair
            seminfo.ts = buffer_;
            return;
          }
          --cont;
          SaveAndNext();
        }
        continue;
      case '\n':
        buffer_.push_back('\n');
        IncLineNumber();
        continue;
      default:
        SaveAndNext();
    }
  }
}

int Lexer::WithEquals(int single, int withEquals) {
  Next();
  if (current_ != '=') return single;
  Next();
  return withEquals;
}

inline void Lexer::SkipBlanks() {
  // A run of blanks (the indentation of a line, the blank between two
  // tokens) at once.
  std::size_t at = pos_;
  while (at < source_.size() && IsBlank(source_[at])) ++at;
  pos_ = at;
  Next();
}

inline int Lexer::ReadName(SemInfo& seminfo) {
  const char* const text = source_.data();
  const std::size_t start = pos_ - 1;
  std::size_t end = pos_;
  while (end < source_.size() && IsNameChar(static_cast<unsigned char>(text[end]))) ++end;
  const std::string_view name(text + start, end - start);
  pos_ = end;
  Next();
  if (const int reserved = ReservedToken(name)) return reserved;
  if (values_) seminfo.ts.assign(name);
  return TK_NAME;
}

int Lexer::Lex(SemInfo& seminfo) {
  // Names and the bytes that stand for themselves here, the rest in LexToken.
  if (IsBlank(current_)) SkipBlanks();
  int token = current_;
  const ByteClass k = token == kEOZ ? kOther : kByteClass[static_cast<unsigned char>(token)];
  if (k == kNameStart) {
    tokenBegin_ = pos_ - 1;
    token = ReadName(seminfo);
  } else if (k == kItself) {
    tokenBegin_ = pos_ - 1;
    Next();
  } else {
    token = LexToken(seminfo);
  }
  ++tokens_;
  tokenEnd_ = Offset();
  return token;
}

int Lexer::LexToken(SemInfo& seminfo) {
  for (;;) {
    if (IsBlank(current_)) SkipBlanks();
    tokenBegin_ = Offset();
    // A name, the commonest token, before the other kinds.
    if (current_ >= 0 && kNameChar[static_cast<std::size_t>(current_)] && !IsDigit(current_)) return ReadName(seminfo);
    switch (current_) {
      case '\n':
        IncLineNumber();
        continue;
      case '$':
        Error(std::string("unexpected `$' (pragmas are no longer supported)"));
      case '-':
        Next();
        if (current_ != '-') return '-';
        {
          // A comment runs to the end of its line.
          skippedText_ = true;
          const std::size_t nl = source_.find('\n', pos_);
          pos_ = nl == std::string_view::npos ? source_.size() : nl;
          Next();
        }
        continue;
      case '[':
        Next();
        if (current_ != '[') return '[';
        ReadLongString(seminfo);
        return TK_STRING;
      case '=': return WithEquals('=', TK_EQ);
      case '<': return WithEquals('<', TK_LE);
      case '>': return WithEquals('>', TK_GE);
      case '~': return WithEquals('~', TK_NE);
      case '"':
      case '\'':
        ReadString(current_, seminfo);
        return TK_STRING;
      case '.':
        Next();
        if (current_ == '.') {
          Next();
          if (current_ == '.') {
            Next();
            return TK_DOTS;
          }
          return TK_CONCAT;
        }
        if (!IsDigit(current_)) return '.';
        ReadNumber(true, seminfo);
        return TK_NUMBER;
      case kEOZ:
        return TK_EOS;
      default:
        if (IsDigit(current_)) {
          ReadNumber(false, seminfo);
          return TK_NUMBER;
        }
        {
          const int c = current_;
          if (IsCntrl(c)) Error(ControlCharMessage(c));
          Next();
          return c;
        }
    }
  }
}

}  // namespace tavik::compiler
