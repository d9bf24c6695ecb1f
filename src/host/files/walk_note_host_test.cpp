// A host that offers no side for the walk note answers its calls as a file system without them
// does, and so does the fault wrapper around such a host: no clock, no seeking, no attributes.
#include "host/files/walk_note_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "test_support/fault_file_system.h"

namespace tagspin::host {
namespace {

// Every run's calls only: files that read nothing and take every byte.
class BareInput : public InputFile {
 public:
  Errno read(char*, std::size_t, std::size_t* got) override {
    *got = 0;
    return 0;
  }
};

class BareOutput : public OutputFile {
 public:
  Errno write(const char*, std::size_t) override { return 0; }
  Errno close() override { return 0; }
};

class BareFileSystem : public FileSystem {
 public:
  Errno workingDirectoryDepth(int* depth) override {
    *depth = 0;
    return 0;
  }
  Errno look(const std::string&, Marks, Attributes* out, std::unique_ptr<Found>*) override {
    *out = Attributes();
    return 0;
  }
  Errno listDirectory(const std::string&, std::vector<std::string>* names) override {
    names->clear();
    return 0;
  }
  Errno openInput(const std::string&, std::unique_ptr<InputFile>* file,
                  std::unique_ptr<Found>) override {
    *file = std::make_unique<BareInput>();
    return 0;
  }
  Errno openOutput(const std::string&, std::unique_ptr<OutputFile>* file,
                   std::unique_ptr<Found>) override {
    *file = std::make_unique<BareOutput>();
    return 0;
  }
  Errno openUpdate(const std::string&, std::unique_ptr<UpdateFile>*) override { return ENOSYS; }
  Errno takeDirectoryTurn(TurnPatience, std::unique_ptr<DirectoryTurn>*) override { return ENOSYS; }
  void sweepStaleFiles(const std::vector<std::string>*) override {}
};

TEST(WalkNoteHost, AHostWithoutTheWalkNotesSideAnswersAsOneWithoutThem) {
  BareFileSystem bare;
  testing::FaultFileSystem wrapped(bare);
  for (FileSystem* fs : std::vector<FileSystem*>{&bare, &wrapped}) {
    SCOPED_TRACE(fs == &bare ? "bare" : "wrapped");
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(fs->openInput("IN.TXT", &in), 0);
    Timestamp now;
    EXPECT_EQ(walkNoteSide(*in).now(&now), ENOTSUP);
    EXPECT_EQ(walkNoteSide(*in).seek(0), ESPIPE);
    std::string value;
    EXPECT_EQ(walkNoteSide(*in).userAttribute("user.test", 64, &value), ENOTSUP);
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs->openOutput("OUT.TXT", &out), 0);
    EXPECT_EQ(walkNoteSide(*out).setUserAttribute("user.test", "note"), ENOTSUP);
    EXPECT_EQ(out->close(), 0);
  }
}

}  // namespace
}  // namespace tagspin::host
