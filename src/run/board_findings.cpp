/*
 * Turns text a run has already read into warnings, each a pair of what is wrong and how to mend
 * it, without opening a file. The finding functions judge just the strings handed to them and give
 * back nothing when there is nothing to tell; warningLine then makes printable text of one
 * finding. The configuration line and the prefix come in together because an empty prefix beside a
 * non-empty line is what marks the line as ignored.
 */
#include "run/board_findings.h"

#include <algorithm>

#include "errors/diagnostic.h"
#include "io/file_name.h"

namespace tagspin {
namespace {

// The prefix a line without a drive was most likely meant to give: the drive C: in front, the
// separators as backslashes, one at the end. A Linux path such as /srv/bbs/tags/ becomes
// C:\SRV\BBS\TAGS\.
std::string meantPrefix(std::string_view line) {
  // The text stops at the first carriage return or line feed, so a line that swallowed a whole
  // Unix file still suggests just its first line.
  std::string path(line.substr(0, line.find_first_of("\r\n")));
  const std::size_t last = path.find_last_not_of(' ');
  path.resize(last == std::string::npos ? 0 : last + 1);
  // A line of blanks is already empty here, so the npos from the search erases nothing.
  path.erase(0, path.find_first_not_of(' '));
  if (path.empty()) return "C:\\SRV\\BBS\\TAGS\\";
  std::replace(path.begin(), path.end(), '/', '\\');
  // With this, /srv/bbs/tags and /srv/bbs/tags/ give the same suggestion.
  if (path.back() != '\\') path += '\\';
  return "C:" + upperCase(path);
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::vector<Finding> configurationLineFindings(std::string_view configurationLine,
                                               std::string_view directoryPrefix) {
  std::vector<Finding> findings;
  if (configurationLine.empty()) return findings;
  if (directoryPrefix.empty()) {
    findings.push_back(
        {"its first line \"" + shownOnOneLine(configurationLine) +
             "\" holds no drive and colon and is ignored: the files are looked "
             "for in the working directory",
         "write the directory with its drive, as " + meantPrefix(configurationLine)});
  }
  // Tested apart from the prefix: "/srv/bbs/" with a line feed behind it gets both findings, the
  // ignored line first.
  if (configurationLine.find('\n') != std::string_view::npos) {
    findings.push_back({"its first line holds a line feed: the file has Unix line ends",
                        std::string(kConvertFix)});
  }
  return findings;
}

std::optional<Finding> prefixEndFinding(std::string_view directoryPrefix,
                                        std::string_view trailTextFileName) {
  // A line feed in it is told of on its own.
  if (directoryPrefix.empty() || directoryPrefix.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  const char last = directoryPrefix.back();
  if (last == '\\' || last == '/') return std::nullopt;
  // "C:" needs no separator, since C:TAGSPIN.TXT is a complete name on that drive.
  if (directoryPrefix.size() == 2 && directoryPrefix[1] == ':') return std::nullopt;
  // The name must come in without the prefix, which is joined on here: C:\SRV and TAGSPIN.TXT show
  // as C:\SRVTAGSPIN.TXT.
  return Finding{"the directory \"" + shownOnOneLine(directoryPrefix) +
                     "\" does not end in a backslash, so the trail text file is " +
                     shownOnOneLine(std::string(directoryPrefix) + std::string(trailTextFileName)),
                 "end the line with a backslash: " + shownOnOneLine(directoryPrefix) + "\\"};
}

std::optional<Finding> lineFeedFinding(std::string_view line) {
  const auto feeds = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n'));
  if (feeds == 0) return std::nullopt;
  return Finding{"the line handed out holds " + plural(feeds, "line feed", "line feeds") +
                     ": the file has Unix line ends, and its lines run together into one",
                 std::string(kConvertFix)};
}

std::string warningLine(std::string_view fileName, const Finding& finding) {
  // The final line feed is added after shownOnOneLine, so that it stays a real line end.
  return shownOnOneLine("tagspin: " + std::string(fileName) + ": warning: " + finding.what + "; " +
                        finding.fix) +
         "\n";
}

}  // namespace tagspin
