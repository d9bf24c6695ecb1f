/*
 * Builds the last-resort error report as plain text and, separately, holds the screen until a key
 * is pressed, so that the text can be checked without a terminal.
 */
#include "run/default_report.h"

#include <time.h>

#include <cstdio>

#include "errors/error_messages.h"

namespace tagspin {

std::string defaultReportMessage(int16_t number) {
  // Answered ahead of the table, whose own text for 53 is spelled "File NOT found".
  if (number == 53) return "File not found";
  switch (number) {
    case 1:
    case 8:
    case 12:
    case 17:
    case 18:
    case 26:
    case 29:
    case 30:
    case 33:
    case 35:
    case 37:
    case 38:
      return "Unprintable error";
    default:
      break;
  }
  if (number >= 81 && number <= 88) return "Unprintable error";
  auto message = errorMessageFor(number);
  return message ? std::string(*message) : "Unprintable error";
}

std::string defaultReportText(int16_t number, int step) {
  // The mask keeps the step to four hex digits, so the text is at most 9 characters and a
  // terminating null: step 0x1ABCD gives 1000:ABCD.
  char location[16];
  std::snprintf(location, sizeof location, "%04X:%04X", 0x1000u,
                static_cast<unsigned>(step) & 0xFFFF);
  return "\r\n" + defaultReportMessage(number) + " in " + "line " + "No line number in " +
         "module " + "TAGSPIN " + " at address " + location + "\r\n";
}

void awaitKeyAfterDefaultReport(host::StandardStreams& standard) {
  if (!standard.interactive()) return;
  standard.writeOutput("\r\nHit any key to return to system");
  // The second field counts nanoseconds: 100,000,000 is a tenth of a second.
  struct timespec pause = {0, 100 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
  standard.waitForKey();
  standard.writeOutput("\r\n");
}

}  // namespace tagspin
