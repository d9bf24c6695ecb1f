/*
 * Finds the text for an error number by binary search in a constant table whose order is checked
 * at compile time. One function returns an optional view, empty for a number the table lacks; the
 * other builds on it and assigns to the caller's string only on a hit, so an earlier message
 * outlives a miss.
 */
#include "errors/error_messages.h"

#include <algorithm>
#include <array>

namespace tagspin {

namespace {

struct ErrorMessageEntry {
  int16_t number;
  std::string_view text;
};

// In ascending order of number, one entry per number; there are no ranges and no default.
constexpr std::array<ErrorMessageEntry, 63> kErrorMessageTable = {{
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram NOT defined"},
    {37, "Argument-count mismatch"},
    {38, "Array NOT defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File NOT found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
    {81, "Invalid name"},
    {82, "Table not found"},
    {83, "Index not found"},
    {84, "Invalid column"},
    {85, "No current record"},
    {86, "Duplicate value for unique index"},
    {87, "Invalid operation on null index"},
    {88, "Database needs repair"},
}};

constexpr bool strictlyAscending() {
  for (std::size_t k = 1; k < kErrorMessageTable.size(); ++k) {
    // Comparing with >= rejects a repeated number as well as a step down; k starts at 1 so that k
    // - 1 is a valid index.
    if (kErrorMessageTable[k - 1].number >= kErrorMessageTable[k].number) return false;
  }
  return true;
}
// Too few initializers fail here too: the array zero-fills its remaining entries, and a 0 after 88
// breaks the order. The array's size therefore has to change along with its entries.
static_assert(strictlyAscending(), "the lookup needs one entry per number, in ascending order");

}  // namespace

std::optional<std::string_view> errorMessageFor(int16_t number) {
  const auto entry =
      std::lower_bound(kErrorMessageTable.begin(), kErrorMessageTable.end(), number,
                       [](const ErrorMessageEntry& e, int16_t n) { return e.number < n; });
  // The search stops at the first entry not below number: 15 stops at 16 and is turned away by the
  // comparison, while 89 reaches end(), which has to be ruled out before entry is dereferenced.
  if (entry == kErrorMessageTable.end() || entry->number != number) return std::nullopt;
  // The view points into a string literal, so it stays valid for the whole run.
  return entry->text;
}

void lookupErrorMessage(int16_t number, std::string& message) {
  if (const auto text = errorMessageFor(number)) message = *text;
}

}  // namespace tagspin
