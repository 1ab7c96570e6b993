/*
 * Formats a printf-style format whose arguments are all strings, with Go-style verbs and error
 * markers. formatText hands the arguments to a Printer, whose Run copies literal text and, at each
 * '%', parses flags, an optional [n] index, width and precision into Flags before printing one
 * argument under the verb. Argument errors are written into the output as %!verb(...) markers
 * rather than failing. UTF-8 helpers decode runes so that widths and %s precisions count runes,
 * not bytes. A Printer serves one call, since Run moves its output buffer out.
 */
#include "velk/plugins/updater/format.h"

#include <cstdint>

#include "base/strings.h"

namespace velk::updater {
namespace {

// Once a width, precision or index passes this bound, parseNum reports no number and skips to the
// end it was given.
constexpr int kTooLarge = 1000000;

// Decodes one UTF-8 sequence at s[i]; an invalid one is U+FFFD of one byte.
char32_t decodeRune(std::string_view s, size_t i, size_t& size) {
  // Reads each byte as unsigned so the lead-byte range checks work where char is signed.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size = 1;
  if (c < 0x80) return c;
  // cont checks bounds, so a sequence cut off at the end of s decodes as U+FFFD of one byte
  // instead of reading past it.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    size = 2;
    return static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F));
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    char32_t r = static_cast<char32_t>(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
    // Rejects overlong forms and UTF-16 surrogates: E0 80 80 decodes to 0, so the result is U+FFFD
    // with size 1.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
      size = 3;
      return r;
    }
    return 0xFFFD;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t r = static_cast<char32_t>(((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                                       (b(i + 3) & 0x3F));
    // Four-byte forms must land in U+10000..U+10FFFF; F4 90 80 80 gives 0x110000 and fails.
    if (r >= 0x10000 && r <= 0x10FFFF) {
      size = 4;
      return r;
    }
  }
  return 0xFFFD;
}

// Its only caller passes runes from decodeRune, which are at most U+10FFFF, so no range check is
// made.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Counts runes as decodeRune sees them: each invalid byte is one, so "a\xffb" counts 3.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, size = 0; i < s.size(); i += size, ++n) decodeRune(s, i, size);
  return n;
}

// strconv.QuoteToASCII: as Quote, with every rune outside ASCII escaped.
std::string quoteASCII(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0, size = 0; i < s.size(); i += size) {
    char32_t r = decodeRune(s, i, size);
    if (r == 0xFFFD && size == 1) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      out += kHex[(r >> 4) & 0xF];
      out += kHex[r & 0xF];
    } else if (r < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
    }
  }
  out += '"';
  return out;
}

// strconv.CanBackquote.
bool canBackquote(std::string_view s) {
  for (size_t i = 0, size = 0; i < s.size(); i += size) {
    char32_t r = decodeRune(s, i, size);
    // Invalid bytes, a backquote, the byte order mark and control characters other than tab all
    // refuse backquoting, and fmtQ then falls back to double quotes.
    if (r == 0xFFFD && size == 1) return false;
    if (r == '`' || r == 0xFEFF) return false;
    if ((r < ' ' && r != '\t') || r == 0x7F) return false;
  }
  return true;
}

// One verb's flags, width and precision (Go's fmt.fmt).
struct Flags {
  // sharpV keeps a '#' given with %v, since Run clears sharp before printing.
  bool sharp = false, zero = false, plus = false, minus = false, space = false, sharpV = false;
  int wid = 0, prec = 0;
  bool widPresent = false, precPresent = false;
};

class Printer {
 public:
  explicit Printer(std::span<const std::string> args) : args_(args) {}

  // arg is the next argument to print; an [n] moves it, and after_index records that an index was
  // the last thing parsed.
  std::string Run(std::string_view format) {
    const size_t end = format.size();
    size_t arg = 0;
    bool after_index = false;
    for (size_t i = 0; i < end;) {
      good_arg_ = true;
      size_t last = i;
      while (i < end && format[i] != '%') ++i;
      out_.append(format.substr(last, i - last));
      if (i >= end) break;
      ++i;
      f_ = {};
      for (; i < end; ++i) {
        char c = format[i];
        if (c == '#') {
          f_.sharp = true;
        } else if (c == '0') {
          // A '0' after '-' is ignored, because left alignment pads with spaces.
          f_.zero = !f_.minus;
        } else if (c == '+') {
          f_.plus = true;
        } else if (c == '-') {
          f_.minus = true;
          f_.zero = false;
        } else if (c == ' ') {
          f_.space = true;
        } else {
          break;
        }
      }
      argNumber(arg, format, i, after_index);
      // A '*' would read the width from an argument, but a string is never a number, so it
      // consumes one argument and writes %!(BADWIDTH).
      if (i < end && format[i] == '*') {
        ++i;
        f_.widPresent = false;  // a text is never a width
        if (arg < args_.size()) ++arg;
        out_ += "%!(BADWIDTH)";
        after_index = false;
      } else {
        parseNum(format, i, end, f_.wid, f_.widPresent);
        // An index followed by a literal width, as in %[1]5s, makes the verb a bad index.
        if (after_index && f_.widPresent) good_arg_ = false;
      }
      // The '.' needs a character after it, so a format ending in '.' has that '.' read as the
      // verb.
      if (i + 1 < end && format[i] == '.') {
        ++i;
        if (after_index) good_arg_ = false;
        argNumber(arg, format, i, after_index);
        if (i < end && format[i] == '*') {
          ++i;
          f_.prec = 0;
          f_.precPresent = false;
          if (arg < args_.size()) ++arg;
          out_ += "%!(BADPREC)";
          after_index = false;
        } else {
          parseNum(format, i, end, f_.prec, f_.precPresent);
          // A '.' with no digits means precision zero, so %.s prints nothing.
          if (!f_.precPresent) {
            f_.prec = 0;
            f_.precPresent = true;
          }
        }
      }
      // Reads an index just before the verb, as in %[2]s, unless one was already read after the
      // precision.
      if (!after_index) argNumber(arg, format, i, after_index);
      if (i >= end) {
        out_ += "%!(NOVERB)";
        break;
      }
      size_t size = 1;
      char32_t verb = decodeRune(format, i, size);
      i += size;
      // A '%' verb prints itself and uses no argument.
      if (verb == '%') {
        out_ += '%';
      } else if (!good_arg_) {
        out_ += "%!";
        appendRune(out_, verb);
        out_ += "(BADINDEX)";
      } else if (arg >= args_.size()) {
        out_ += "%!";
        appendRune(out_, verb);
        out_ += "(MISSING)";
      } else {
        // Under %v, '#' selects fmtQ with sharp cleared, so %#v double-quotes; '+' is cleared, so
        // %+v prints plain text.
        if (verb == 'v') {
          f_.sharpV = f_.sharp;
          f_.sharp = false;
          f_.plus = false;  // struct-field syntax means nothing for a text
        }
        printArg(args_[arg], verb);
        ++arg;
      }
    }
    // Unused arguments are listed as %!(EXTRA string=...) unless any [n] appeared, since
    // reordering may leave some out.
    if (!reordered_ && arg < args_.size()) {
      f_ = {};
      out_ += "%!(EXTRA ";
      for (size_t k = arg; k < args_.size(); ++k) {
        if (k > arg) out_ += ", ";
        out_ += "string=";
        fmtS(args_[k]);
      }
      out_ += ')';
    }
    return std::move(out_);
  }

 private:
  // Reads decimal digits at s[i] into num and advances i; isnum tells whether a digit was seen.
  static void parseNum(std::string_view s, size_t& i, size_t end, int& num, bool& isnum) {
    num = 0;
    isnum = false;
    if (i >= end) return;
    for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (num > kTooLarge || num < -kTooLarge) {
        num = 0;
        isnum = false;
        i = end;  // Go gives up on the rest of the format
        return;
      }
      num = num * 10 + (s[i] - '0');
      isnum = true;
    }
  }

  // "[n]" at s[i]: the argument it names, one-based.
  void argNumber(size_t& arg, std::string_view s, size_t& i, bool& found) {
    found = false;
    if (i >= s.size() || s[i] != '[') return;
    reordered_ = true;
    std::string_view rest = s.substr(i);
    size_t wid = 1;
    bool ok = false;
    int index = 0;
    if (rest.size() >= 3) {
      for (size_t k = 1; k < rest.size(); ++k) {
        if (rest[k] == ']') {
          size_t j = 1;
          int n = 0;
          bool isnum = false;
          parseNum(rest, j, k, n, isnum);
          wid = k + 1;
          if (isnum && j == k) {
            ok = true;
            index = n - 1;
          }
          break;
        }
      }
    }
    // index is zero-based; with two arguments "[3]" fails this check, marks the verb BADINDEX, and
    // still skips three characters. With no ']' found, wid stays 1 and only the '[' is skipped.
    if (ok && index >= 0 && static_cast<size_t>(index) < args_.size()) {
      arg = static_cast<size_t>(index);
      i += wid;
      found = true;
      return;
    }
    good_arg_ = false;
    i += wid;
    found = ok;
  }

  void padding(size_t n) { out_.append(n, f_.zero ? '0' : ' '); }

  void padString(std::string_view s) {
    if (!f_.widPresent || f_.wid == 0) {
      out_.append(s);
      return;
    }
    // Width counts runes: %5s of "日本" pads with three characters before the text.
    long width = f_.wid - static_cast<long>(runeCount(s));
    if (!f_.minus) {
      if (width > 0) padding(static_cast<size_t>(width));
      out_.append(s);
    } else {
      out_.append(s);
      if (width > 0) padding(static_cast<size_t>(width));
    }
  }

  std::string_view truncate(std::string_view s) const {
    if (!f_.precPresent) return s;
    int n = f_.prec;
    for (size_t i = 0, size = 0; i < s.size(); i += size) {
      // Precision counts runes: %.2s of "日本語" keeps its first six bytes.
      if (--n < 0) return s.substr(0, i);
      decodeRune(s, i, size);
    }
    return s;
  }

  void fmtS(std::string_view s) { padString(truncate(s)); }

  void fmtQ(std::string_view s) {
    s = truncate(s);
    if (f_.sharp && canBackquote(s)) {
      // Padding is measured on the quoted text, backquotes included.
      padString("`" + std::string(s) + "`");
      return;
    }
    padString(f_.plus ? quoteASCII(s) : base::Quote(s));
  }

  void fmtSx(std::string_view s, const char* digits) {
    size_t length = s.size();
    if (f_.precPresent && f_.prec < static_cast<long>(length)) length = static_cast<size_t>(f_.prec);
    // Precision limits bytes here. Width counts output characters: two digits a byte, "0x" for
    // '#', and with ' ' a space between bytes, each prefixed under '#'; % #x of "ab" gives 4,
    // doubled to 8, plus 1 for "0x61 0x62".
    size_t width = 2 * length;
    if (width > 0) {
      if (f_.space) {
        if (f_.sharp) width *= 2;
        width += length - 1;
      } else if (f_.sharp) {
        width += 2;
      }
    } else {
      // An empty input prints only the width's padding.
      if (f_.widPresent) padding(static_cast<size_t>(f_.wid));
      return;
    }
    const size_t w = static_cast<size_t>(f_.wid);
    if (f_.widPresent && w > width && !f_.minus) padding(w - width);
    if (f_.sharp) {
      out_ += '0';
      // digits[16] is 'x' or 'X', so the prefix follows the verb's case.
      out_ += digits[16];
    }
    for (size_t i = 0; i < length; ++i) {
      if (f_.space && i > 0) {
        out_ += ' ';
        if (f_.sharp) {
          out_ += '0';
          out_ += digits[16];
        }
      }
      unsigned char c = static_cast<unsigned char>(s[i]);
      out_ += digits[c >> 4];
      out_ += digits[c & 0xF];
    }
    if (f_.widPresent && w > width && f_.minus) padding(w - width);
  }

  void printArg(const std::string& a, char32_t verb) {
    switch (verb) {
      // %T names the argument's type, which is string for every argument here.
      case 'T':
        fmtS("string");
        return;
      case 'v':
        if (f_.sharpV) {
          fmtQ(a);
        } else {
          fmtS(a);
        }
        return;
      case 's': fmtS(a); return;
      case 'x': fmtSx(a, "0123456789abcdefx"); return;
      case 'X': fmtSx(a, "0123456789ABCDEFX"); return;
      case 'q': fmtQ(a); return;
      default:
        // A verb that does not apply to a text: Go shows the text with %v
        // under the same flags.
        out_ += "%!";
        appendRune(out_, verb);
        out_ += "(string=";
        fmtS(a);
        out_ += ')';
    }
  }

  // args_ is a span, so the caller's strings must outlive the Printer.
  std::span<const std::string> args_;
  std::string out_;
  Flags f_;
  // good_arg_ is reset for each verb, while reordered_ stays set for the rest of the run once any
  // [n] is seen.
  bool good_arg_ = true;
  bool reordered_ = false;
};

}  // namespace

std::string formatText(std::string_view format, std::span<const std::string> args) {
  return Printer(args).Run(format);
}

}  // namespace velk::updater
