// The Lua 4.0 lexer: turns source bytes into tokens, keeping the line count
// the code generator stamps on instructions.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik::compiler {

/// A syntax error: the line the lexer had reached and the message.
class CompileError : public std::runtime_error {
 public:
  CompileError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

/// Single-character tokens are their own byte value; the others follow.
enum Token : int {
  TK_AND = 257, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FOR, TK_FUNCTION, TK_IF,
  TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN, TK_THEN, TK_UNTIL, TK_WHILE,
  TK_NAME, TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER, TK_STRING, TK_EOS
};

/// The value a NAME, STRING or NUMBER token carries.
struct SemInfo {
  double r = 0.0;
  std::string ts;
};

/// The printable form of a token kind, as error messages show it.
std::string TokenText(int token);

/// Bytes of a token's text an error message shows, as the reference does:
/// an unfinished string of any length gives a short line.
inline constexpr std::size_t kTokenEcho = 30;

/// " near `TOKEN'", with the token cut to kTokenEcho bytes.
std::string Near(std::string_view token);

class Lexer {
 public:
  /// What a token carries, besides its kind and place.
  enum class Values {
    kAll,      ///< the name, number or string value of each
    kStrings,  ///< the value of a string only; a name's or a number's is left as it was
  };

  /// A first line starting with `#` is skipped, as the reference loader does.
  explicit Lexer(std::string_view source, Values values = Values::kAll);

  /// Reads the next token; fills `seminfo` for names, strings and numbers.
  int Lex(SemInfo& seminfo);

  /// Tokens read so far, the end of the source included.
  int tokenCount() const { return tokens_; }
  /// Where the last token read begins and ends in the source (bytes).
  std::size_t tokenBegin() const { return tokenBegin_; }
  std::size_t tokenEnd() const { return tokenEnd_; }

  /// The line the reading position is on (after the last token read).
  int linenumber() const { return linenumber_; }
  /// Whether anything but blanks and tokens has been read so far: a comment,
  /// or a first line starting with `#`.
  bool skippedText() const { return skippedText_; }

  /// Throws a CompileError on the current line.
  [[noreturn]] void Error(const std::string& message) const;

 private:
  static constexpr int kEOZ = -1;

  void Next() { current_ = pos_ < source_.size() ? static_cast<unsigned char>(source_[pos_++]) : kEOZ; }
  /// Where the current character stands in the source.
  std::size_t Offset() const { return current_ == kEOZ ? pos_ : pos_ - 1; }
  int LexToken(SemInfo& seminfo);
  /// At a blank: past the run of blanks it starts.
  void SkipBlanks();
  /// At the first byte of a name: the name, or the reserved word it is.
  int ReadName(SemInfo& seminfo);
  void IncLineNumber();
  void SaveAndNext() {
    buffer_.push_back(static_cast<char>(current_));
    Next();
  }
  void ReadNumber(bool comma, SemInfo& seminfo);
  void ReadString(int del, SemInfo& seminfo);
  void ReadLongString(SemInfo& seminfo);
  /// At `single`: the token `withEquals` when a `=' follows, else `single`.
  int WithEquals(int single, int withEquals);

  std::string_view source_;
  std::size_t pos_ = 0;
  int current_ = kEOZ;
  int linenumber_ = 1;
  int tokens_ = 0;
  bool skippedText_ = false;
  std::size_t tokenBegin_ = 0;
  std::size_t tokenEnd_ = 0;
  bool values_ = true;  ///< names and numbers get their values
  std::string buffer_;
};

}  // namespace tavik::compiler
