// Numbers as the run keeps them (single precision, 16-bit integers) and their text forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tagspin {

// The decimal text of v: sign character, then at most 7 significant digits in fixed or
// exponent form. Never fails.
std::string numberText(float v);

// The decimal text of i: sign character, then its digits. Never fails.
std::string integerText(int16_t i);

// t without the blanks (code 32 only) at its front.
std::string trimLeadingBlanks(std::string_view t);

// The value of the number written at the start of t, 0 when there is none; raises
// RunError(kOverflow) beyond double precision, RunError(kTypeMismatch) for a misused suffix.
double parseNumber(std::string_view t);

// d stored as single precision, nearest and ties to even, magnitudes below 2^-126 flushed to 0;
// raises RunError(kOverflow) when the magnitude reaches 2^128.
float storeSingle(double d);

// a + b in single precision; raises RunError(kOverflow) when the sum is too large.
float addSingle(float a, float b);

}  // namespace tagspin
