#include "io/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/run_error.h"

namespace tagspin {

namespace {

// Only this many characters after the leading blanks, tabs and line feeds are read.
constexpr std::size_t kParseWindow = 128;

// Exponent digits are gathered up to this bound; anything beyond is far outside double
// precision either way, so the bound only keeps the arithmetic from wrapping.
constexpr long kExponentBound = 1'000'000;

// Halfway between the largest single-precision value and 2^128: from here on a value
// rounds (ties to even) to 2^128 when stored. Exact in double precision.
constexpr double kSingleOverflowStart = 0x1.ffffffp127;

bool isLeadingSkip(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters a decimal number lets stand anywhere inside it.
bool isPassedOver(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of c as a digit of base 8 or 16, or -1.
int radixDigit(char c, int base) {
  int d = -1;
  if (isDigit(c)) {
    d = c - '0';
  } else if (upper(c) >= 'A' && upper(c) <= 'F') {
    d = upper(c) - 'A' + 10;
  }
  return d < base ? d : -1;
}

// w starts with "&": &H hexadecimal, &O octal, or & directly followed by octal digits.
double parseRadix(std::string_view w) {
  std::size_t i = 1;
  int base = 8;
  if (i < w.size() && upper(w[i]) == 'H') {
    base = 16;
    ++i;
  } else if (i < w.size() && upper(w[i]) == 'O') {
    ++i;
  }
  std::uint64_t value = 0;
  for (; i < w.size(); ++i) {
    const int d = radixDigit(w[i], base);
    if (d < 0) break;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // More than 32 bits of digits cannot be read as any integer kind the run knows, so it is
    // treated like any other number too large to hold.
    if (value > 0xFFFF'FFFFu) throw RunError(kOverflow);
  }
  const bool fits16 = value <= 0xFFFFu;
  const double result =
      fits16 ? static_cast<int16_t>(value) : static_cast<double>(static_cast<int32_t>(value));
  if (i < w.size() && w[i] == '%' && !fits16) throw RunError(kTypeMismatch);
  return result;
}

// The nearest double to digits times 10^scale; 0 when too small, overflow when too large.
double decimalValue(bool negative, std::string_view digits, long scale) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
  digits.remove_prefix(first);
  std::string text;
  if (negative) text += '-';
  text.append(digits);
  text += 'e';
  text += std::to_string(scale);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // The value is 0.digits times 10^(scale + digit count): a positive decimal exponent means
    // beyond the largest double, otherwise below the smallest.
    if (scale + static_cast<long>(digits.size()) > 0) throw RunError(kOverflow);
    return 0.0;
  }
  return value;
}

double parseDecimal(std::string_view w) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < w.size() ? w[k] : '\0'; };
  const auto passOver = [&] {
    while (i < w.size() && isPassedOver(w[i])) ++i;
  };

  bool taken = false;
  passOver();
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    taken = true;
    ++i;
  }

  std::string digits;
  long fractionDigits = 0;
  bool point = false;
  for (;; ++i) {
    passOver();
    const char c = at(i);
    if (isDigit(c)) {
      digits += c;
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    taken = true;
  }

  bool exponentWritten = false;
  long exponent = 0;
  if (!digits.empty() && (upper(at(i)) == 'E' || upper(at(i)) == 'D')) {
    exponentWritten = true;
    ++i;
    passOver();
    bool exponentNegative = false;
    if (at(i) == '+' || at(i) == '-') {
      exponentNegative = at(i) == '-';
      ++i;
    }
    for (;; ++i) {
      passOver();
      if (!isDigit(at(i))) break;
      exponent = std::min(exponent * 10 + (at(i) - '0'), kExponentBound);
    }
    if (exponentNegative) exponent = -exponent;
  }

  if (!taken) return 0.0;
  const double value = decimalValue(negative, digits, exponent - fractionDigits);

  const bool whole = !point && !exponentWritten;
  const char suffix = at(i);
  if (suffix == '%' && !(whole && value >= -32768.0 && value <= 32767.0)) {
    throw RunError(kTypeMismatch);
  }
  if (suffix == '&' && !whole) throw RunError(kTypeMismatch);
  return value;
}

}  // namespace

std::string numberText(float v) {
  std::string text(1, v < 0 ? '-' : ' ');
  const double magnitude = std::fabs(static_cast<double>(v));
  if (!std::isfinite(magnitude)) {
    // The run raises Overflow before it could hold such a value; keep the text readable anyway.
    text += std::isnan(magnitude) ? "NAN" : "INF";
    return text;
  }

  // magnitude = 0.d1d2...dn times 10^exponent, at most 7 digits kept.
  char digits[7] = {'0', '0', '0', '0', '0', '0', '0'};
  int count = 1;
  int exponent = 1;
  if (magnitude != 0) {
    // d.ddddddddddddddde+xx: the 16 significant digits, correctly rounded.
    char buffer[32];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 15);
    (void)ec;
    const auto digitAt = [&](int k) { return buffer[k == 0 ? 0 : k + 1]; };  // skip the point
    const char* e = std::find(buffer, end, 'e');
    int scientific = 0;
    std::from_chars(e + 2, end, scientific);
    if (e[1] == '-') scientific = -scientific;
    exponent = scientific + 1;

    for (int k = 0; k < 7; ++k) digits[k] = digitAt(k);
    count = 7;
    if (digitAt(7) >= '5') {
      int k = 6;
      while (k >= 0 && digits[k] == '9') digits[k--] = '0';
      if (k < 0) {
        digits[0] = '1';
        ++exponent;
      } else {
        ++digits[k];
      }
    }
  }
  while (count > 1 && digits[count - 1] == '0') --count;

  if (exponent <= 7 && count - exponent <= 7) {
    if (exponent >= count) {
      text.append(digits, count);
      text.append(exponent - count, '0');
    } else if (exponent >= 1) {
      text.append(digits, exponent);
      text += '.';
      text.append(digits + exponent, count - exponent);
    } else {
      text += '.';
      text.append(-exponent, '0');
      text.append(digits, count);
    }
  } else {
    text += digits[0];
    if (count > 1) {
      text += '.';
      text.append(digits + 1, count - 1);
    }
    text += 'E';
    const int shown = exponent - 1;
    text += shown >= 0 ? '+' : '-';
    if (std::abs(shown) < 10) text += '0';
    text += std::to_string(std::abs(shown));
  }
  return text;
}

std::string integerText(int16_t i) {
  std::string text(1, i < 0 ? '-' : ' ');
  text += std::to_string(std::abs(static_cast<int>(i)));
  return text;
}

std::string trimLeadingBlanks(std::string_view t) {
  const std::size_t first = t.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(t.substr(first));
}

double parseNumber(std::string_view t) {
  std::size_t start = 0;
  while (start < t.size() && isLeadingSkip(t[start])) ++start;
  const std::string_view window = t.substr(start, kParseWindow);
  if (!window.empty() && window[0] == '&') return parseRadix(window);
  return parseDecimal(window);
}

float storeSingle(double d) {
  // Checked before converting: a double beyond the single range has no defined conversion.
  if (!(std::fabs(d) < kSingleOverflowStart)) throw RunError(kOverflow);
  const float stored = static_cast<float>(d);
  if (std::fabs(stored) < std::numeric_limits<float>::min()) return std::copysign(0.0f, stored);
  return stored;
}

float addSingle(float a, float b) {
  const float sum = a + b;
  if (!std::isfinite(sum)) throw RunError(kOverflow);
  return sum;
}

}  // namespace tagspin
