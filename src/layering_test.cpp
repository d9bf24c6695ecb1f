// The folders of src/ stand in layers, and a folder includes only its own headers and those of
// the layers below it, as the build's table of layers says. The build compiles each folder's
// sources through a view of src/ that holds only what they may include; this test reads every
// include of every file, headers no source of their own folder includes among them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Which folders each folder may include from: the build's own table of layers, as CMakeLists.txt
// writes it (a line "folder: itself and every folder below it"). The program's main, the tests
// of the whole tree, the end-to-end tests and the test helpers see every folder; only test code
// may include the test helpers.
using Table = std::map<std::string, std::set<std::string>>;

Table layerTable(const fs::path& written) {
  Table table;
  std::ifstream in(written);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream seen(line.substr(colon + 1));
    std::set<std::string>& folders = table[line.substr(0, colon)];
    for (std::string folder; seen >> folder;) folders.insert(folder);
  }
  std::set<std::string> everything;
  for (const auto& [folder, seen] : table) everything.insert(folder);
  for (const char* top : {"", "e2e", "test_support"}) table[top] = everything;
  return table;
}

bool isTestCode(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.ends_with("_test.cpp") || name.ends_with("_fuzz.cpp");
}

// The folder of the table a path of src/ lies in: the longest one that holds it ("" for a file
// of src/ itself, or of a folder the table does not know).
std::string folderOf(const Table& table, const fs::path& relative) {
  for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (table.contains(folder.string())) return folder.string();
  }
  return relative.parent_path().empty() ? std::string() : "?" + relative.begin()->string();
}

// Every include of a project header that breaks the layering, as "file: header".
std::vector<std::string> layeringBreaks(const fs::path& src, const Table& table) {
  std::vector<std::string> breaks;
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".cpp" && file.extension() != ".h")) {
      continue;
    }
    const fs::path relative = fs::relative(file, src);
    const std::string from = folderOf(table, relative);
    if (!table.contains(from)) {
      breaks.push_back(relative.string() + ": a folder without a layer");
      continue;
    }
    std::ifstream in(file);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, match, include)) continue;
      const fs::path header = match[1].str();
      const std::string to = folderOf(table, header);
      if (to == "test_support" ? isTestCode(file) || from == to : table.at(from).contains(to)) {
        continue;
      }
      breaks.push_back(relative.string() + ": " + header.string());
    }
  }
  return breaks;
}

TEST(Layering, NoFolderIncludesOneAboveItOrBesideIt) {
  const fs::path src = fs::path(TAGSPIN_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src));
  const Table table = layerTable(TAGSPIN_LAYER_TABLE);
  ASSERT_TRUE(table.contains("base")) << "no table of layers at " << TAGSPIN_LAYER_TABLE;
  EXPECT_EQ(layeringBreaks(src, table), std::vector<std::string>{});
}

TEST(Layering, TheCheckSeesABreak) {
  // A tree in which io reaches up into run, a step into another step, the terminal beside it
  // into the file system, and a folder stands outside every layer.
  const fs::path root =
      fs::temp_directory_path() / ("tagspin-layering-" + std::to_string(::getpid()));
  fs::create_directories(root / "io");
  fs::create_directories(root / "rotation");
  std::ofstream(root / "io" / "a.cpp") << "#include \"run/run.h\"\n#include \"base/run_error.h\"\n";
  std::ofstream(root / "rotation" / "b.h") << "  #  include \"config/config_file.h\"\n";
  std::ofstream(root / "rotation" / "b_test.cpp") << "#include \"test_support/files.h\"\n";
  std::ofstream(root / "rotation" / "c.cpp") << "#include \"test_support/files.h\"\n";
  fs::create_directories(root / "host" / "terminal");
  std::ofstream(root / "host" / "terminal" / "t.cpp")
      << "#include \"host/system/d.h\"\n#include \"host/files/f.h\"\n#include \"host/t.h\"\n";
  fs::create_directories(root / "misc");
  std::ofstream(root / "misc" / "m.cpp") << "#include \"base/run_error.h\"\n";
  const Table table = {{"base", {"base"}},
                       {"host/system", {"host/system", "base"}},
                       {"host/files", {"host/files", "host/system", "base"}},
                       {"host/terminal", {"host/terminal", "host/system", "base"}},
                       {"io", {"io", "host/files", "base"}},
                       {"config", {"config", "io", "host/files", "base"}},
                       {"rotation", {"rotation", "io", "host/files", "base"}},
                       {"run", {"run", "rotation", "config", "io", "host/files", "base"}},
                       {"test_support", {}}};
  std::vector<std::string> found = layeringBreaks(root, table);
  std::sort(found.begin(), found.end());
  fs::remove_all(root);
  EXPECT_EQ(found,
            (std::vector<std::string>{
                "host/terminal/t.cpp: host/files/f.h", "host/terminal/t.cpp: host/t.h",
                "io/a.cpp: run/run.h", "misc/m.cpp: a folder without a layer",
                "rotation/b.h: config/config_file.h", "rotation/c.cpp: test_support/files.h"}));
}

}  // namespace
