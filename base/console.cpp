#include "base/console.h"

#include <cerrno>
#include <cmath>
#include <string>

#include "base/io_error.h"
#include "base/messages.h"

namespace komprix {

void Console::place(std::string_view text) {
  // The column may lie past the line's end after a long text; then nothing
  // fits, not even an empty text.
  bool fits = column_ <= kLineWidth && text.size() <= kLineWidth - column_;
  if (!fits && column_ != 0) {
    out_.put('\n');
    column_ = 0;
  }
}

void Console::consoleLine(std::string_view text) {
  place(text);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.put('\n');
  column_ = 0;
}

void Console::consolePiece(std::string_view text) {
  place(text);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  column_ += text.size();
}

void Console::clearScreen() {
  if (!terminal_) return;
  out_ << "\x1b[2J\x1b[H";
  column_ = 0;
}

std::string escapeControls(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char b = static_cast<unsigned char>(c);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (b == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // A C1 control in UTF-8, which a terminal in UTF-8 obeys as the byte
      // itself (OSC, DCS, CSI, ST).
      shown += "\\xc2\\x";
      shown += kHex[next >> 4];
      shown += kHex[next & 0xf];
      ++i;
    } else if (b < 0x20) {
      shown += '^';
      shown += static_cast<char>(b + 0x40);
    } else if (b == 0x7f) {
      shown += "^?";
    } else if (b == 0x9b) {
      shown += "\\x9b";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string Console::shown(std::string_view outside) const {
  return terminal_ ? escapeControls(outside) : std::string(outside);
}

IoError consoleFailure(const RunStreams& streams) {
  const int e = streams.outError ? streams.outError() : 0;
  return IoError(_("Standardausgabe"), FileAction::kWrite, e != 0 ? e : EIO);
}

float savedPercent(std::int64_t before, std::int64_t after) {
  return static_cast<float>(before - after) * 100.0f / static_cast<float>(before);
}

void writeStopNotice(Console& console, std::string_view notice) {
  console.consoleLine("");
  console.consoleLine("");
  console.consoleLine(notice);
}

namespace {

// A decimal number held as its digits, most significant first, times a power
// of ten: the exact value of a single-precision number, which printf's
// rounding cannot be trusted to round half up.
struct Decimal {
  std::string digits;  // no leading zeros; "0" for zero
  int exponent = 0;    // power of ten of the last digit
};

void multiplyDigits(std::string& digits, int factor) {
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = (*it - '0') * factor + carry;
    *it = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// Adds one to the last digit; a carry may add a digit in front.
void incrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

Decimal exactDecimal(float magnitude) {
  Decimal d;
  if (magnitude == 0.0f || !std::isfinite(magnitude)) {
    d.digits = "0";
    return d;
  }
  int binaryExponent = 0;
  float fraction = std::frexp(magnitude, &binaryExponent);
  // magnitude = mantissa * 2^e with a 24-bit whole mantissa.
  auto mantissa = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
  int e = binaryExponent - 24;
  d.digits = std::to_string(mantissa);
  if (e >= 0) {
    for (int i = 0; i < e; ++i) multiplyDigits(d.digits, 2);
  } else {
    // m * 2^e = m * 5^-e * 10^e
    for (int i = 0; i < -e; ++i) multiplyDigits(d.digits, 5);
    d.exponent = e;
  }
  return d;
}

// Keeps `keep` digits, rounding up when the first dropped digit is 5 or more.
void roundDigits(Decimal& d, std::size_t keep) {
  if (d.digits.size() <= keep) return;
  bool up = d.digits[keep] >= '5';
  d.exponent += static_cast<int>(d.digits.size() - keep);
  d.digits.resize(keep);
  if (up) incrementDigits(d.digits);
}

}  // namespace

std::string numberText(float value) {
  std::string text(1, value < 0.0f ? '-' : ' ');
  Decimal d = exactDecimal(std::fabs(value));
  roundDigits(d, 7);
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  int n = static_cast<int>(d.digits.size());
  int e = d.exponent;
  if (e >= -7 && e <= 7 && n + e <= 7) {
    if (n + e <= 0) {
      text += '.';
      text.append(static_cast<std::size_t>(-(n + e)), '0');
      text += d.digits;
    } else if (e >= 0) {
      text += d.digits;
      text.append(static_cast<std::size_t>(e), '0');
    } else {
      text.append(d.digits, 0, static_cast<std::size_t>(n + e));
      text += '.';
      text.append(d.digits, static_cast<std::size_t>(n + e), std::string::npos);
    }
    return text;
  }
  text += d.digits[0];
  if (n > 1) {
    text += '.';
    text.append(d.digits, 1, std::string::npos);
  }
  int power = e + n - 1;
  text += 'E';
  text += power < 0 ? '-' : '+';
  std::string powerDigits = std::to_string(power < 0 ? -power : power);
  if (powerDigits.size() < 2) powerDigits.insert(powerDigits.begin(), '0');
  text += powerDigits;
  return text;
}

std::string countText(std::int64_t count) {
  return numberText(static_cast<float>(count));
}

std::string percentText(float value) {
  // Hundredths of the magnitude, halves rounded away from zero.
  Decimal d = exactDecimal(std::fabs(value));
  std::string hundredths;
  int shift = d.exponent + 2;
  if (shift >= 0) {
    hundredths = d.digits;
    if (hundredths != "0") hundredths.append(static_cast<std::size_t>(shift), '0');
  } else {
    std::size_t dropped = static_cast<std::size_t>(-shift);
    bool up = false;
    if (dropped <= d.digits.size()) {
      up = d.digits[d.digits.size() - dropped] >= '5';
      hundredths = d.digits.substr(0, d.digits.size() - dropped);
    }
    if (hundredths.empty()) hundredths = "0";
    if (up) incrementDigits(hundredths);
  }
  if (hundredths.size() < 3) hundredths.insert(0, 3 - hundredths.size(), '0');
  std::string whole = hundredths.substr(0, hundredths.size() - 2);
  std::string decimals = hundredths.substr(hundredths.size() - 2);
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);

  // A zero whole part is shown as "0"; it always finds a free position. A
  // negative value keeps its sign, also when it rounds to 0.00.
  bool negative = value < 0.0f;
  std::string sign = negative ? "-" : "";
  std::size_t positions = whole.size() + sign.size();
  if (positions <= 3) {
    std::string field = sign + whole + "." + decimals;
    return std::string(6 - field.size(), ' ') + field + "%";
  }
  if (positions <= 7) return "%" + sign + whole + "." + decimals + "%";
  // Too wide even for the overflow form: the number in exponent notation.
  return "%" + sign + numberText(std::fabs(value)).substr(1) + "%";
}

}  // namespace komprix
