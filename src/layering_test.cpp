// The folders of src/ stand in layers, and a folder includes only its own headers and those of
// the layers below it: base, then host, then io, then the steps, then the error handling, then
// the run, then the program. Test code may use the test helpers besides. The build compiles each
// folder through a view of src/ that holds only what it may include; these tests check the
// includes themselves and that each view matches the table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kTestSupport = 100;

// The layer of each folder; steps of one layer do not include one another.
const std::map<std::string, int>& layers() {
  static const std::map<std::string, int> table = {
      {"base", 0},
      {"host", 1},
      {"io", 2},
      {"config", 3},
      {"rotation", 3},
      {"display", 3},
      {"errors", 4},
      {"run", 5},
      {"", 6},                // main.cpp and the tree-wide tests
      {"e2e", kTestSupport},  // the end-to-end tests, test code alone
      {"test_support", kTestSupport},
  };
  return table;
}

bool isTestCode(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.ends_with("_test.cpp") || name.ends_with("_fuzz.cpp");
}

// The folder of src/ a path lies in: its first component, or "" for a file of src/ itself.
std::string folderOf(const fs::path& relative) {
  auto it = relative.begin();
  return std::next(it) == relative.end() ? std::string() : it->string();
}

// Every include of a project header that breaks the layering, as "file: header".
std::vector<std::string> layeringBreaks(const fs::path& src) {
  std::vector<std::string> breaks;
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".cpp" && file.extension() != ".h")) {
      continue;
    }
    const fs::path relative = fs::relative(file, src);
    const std::string from = folderOf(relative);
    if (!layers().contains(from)) {
      breaks.push_back(relative.string() + ": a folder without a layer");
      continue;
    }
    std::ifstream in(file);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, match, include)) continue;
      const fs::path header = match[1].str();
      const std::string to = folderOf(header);
      if (to == from) continue;
      if (to == "test_support" && isTestCode(file)) continue;
      const auto layer = layers().find(to);
      if (layer != layers().end() && layer->second < layers().at(from)) continue;
      breaks.push_back(relative.string() + ": " + header.string());
    }
  }
  return breaks;
}

TEST(Layering, NoFolderIncludesOneAboveItOrBesideIt) {
  const fs::path src = fs::path(TAGSPIN_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src));
  EXPECT_EQ(layeringBreaks(src), std::vector<std::string>{});
}

// The folders a folder's library may see: its own and those of every layer below it.
std::vector<std::string> foldersSeenBy(const std::string& folder) {
  std::vector<std::string> seen;
  for (const auto& [other, layer] : layers()) {
    if (other == folder || (layer < layers().at(folder) && !other.empty())) seen.push_back(other);
  }
  return seen;
}

TEST(Layering, EachLibrarySeesItsOwnFolderAndTheLayersBelow) {
  const fs::path views = TAGSPIN_LAYER_VIEWS;
  ASSERT_TRUE(fs::is_directory(views));
  std::vector<std::string> libraries;
  for (const auto& view : fs::directory_iterator(views)) {
    const std::string folder = view.path().filename().string();
    libraries.push_back(folder);
    ASSERT_TRUE(layers().contains(folder)) << "a library for a folder without a layer: " << folder;
    std::vector<std::string> seen;
    for (const auto& entry : fs::directory_iterator(view.path())) {
      seen.push_back(entry.path().filename().string());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, foldersSeenBy(folder)) << "the view of " << folder;
  }
  std::sort(libraries.begin(), libraries.end());
  std::vector<std::string> folders;
  for (const auto& [folder, layer] : layers()) {
    if (!folder.empty() && layer != kTestSupport) folders.push_back(folder);
  }
  EXPECT_EQ(libraries, folders) << "a library for each folder of the program";
}

TEST(Layering, TheCheckSeesABreak) {
  // A tree in which io reaches up into run, and a step into another step.
  const fs::path root =
      fs::temp_directory_path() / ("tagspin-layering-" + std::to_string(::getpid()));
  fs::create_directories(root / "io");
  fs::create_directories(root / "rotation");
  std::ofstream(root / "io" / "a.cpp") << "#include \"run/run.h\"\n#include \"base/run_error.h\"\n";
  std::ofstream(root / "rotation" / "b.h") << "  #  include \"config/config_file.h\"\n";
  std::ofstream(root / "rotation" / "b_test.cpp") << "#include \"test_support/files.h\"\n";
  std::ofstream(root / "rotation" / "c.cpp") << "#include \"test_support/files.h\"\n";
  std::vector<std::string> found = layeringBreaks(root);
  std::sort(found.begin(), found.end());
  fs::remove_all(root);
  EXPECT_EQ(found,
            (std::vector<std::string>{"io/a.cpp: run/run.h", "rotation/b.h: config/config_file.h",
                                      "rotation/c.cpp: test_support/files.h"}));
}

}  // namespace
