#include "host/turn/directory_turn.h"

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "host/system/stop_hook.h"
#include "host/turn/turn_stop.h"
#include "host/turn/turn_wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace tagspin::host {
namespace {

// The turn, held: the lock goes with the descriptor, at the latest when the process ends,
// however it ends, so a killed run never leaves the directory held. Its file goes with it
// where the directory lets this user take it away, so none stays in the directory.
class HeldTurn : public DirectoryTurn {
 public:
  HeldTurn(std::shared_ptr<Fd> directory, Fd fd, const struct stat& file)
      : directory_(std::move(directory)), fd_(std::move(fd)), file_(file) {}
  ~HeldTurn() override {
    const bool lost = stopRecord.lost.load();
    const bool moved = stopRecord.moved.load();
    clearStopRecord();
    // Only the holder takes the file away: a run that lost the turn while stopped leaves it to
    // the one that has it now. The file held is the one the descriptor came to stand for where
    // the stop handler moved it.
    const int directory = directory_->get();
    struct stat held = file_;
    if (!lost && (!moved || ::fstat(fd_.get(), &held) == 0) && stillTheTurnFile(directory, held)) {
      (void)::unlinkat(directory, kTurnFileName, 0);
    }
  }

 private:
  std::shared_ptr<Fd> directory_;
  Fd fd_;             // closing it lets go of the lock
  struct stat file_;  // of the file held: which file it is
};

}  // namespace

Errno takeDirectoryTurn(TurnPatience patience, std::unique_ptr<DirectoryTurn>* turn, TurnUser who,
                        std::shared_ptr<Fd> working) {
  const RenewableDeadline deadline =
      RenewableDeadline::after(patience.holderMilliseconds, patience.mostMilliseconds);
  std::shared_ptr<Fd> directory = std::move(working);
  if (directory == nullptr || !directory->isOpen()) {
    directory = std::make_shared<Fd>(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory->isOpen() && errno == EACCES) {
      directory->reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));  // writable, not readable
    }
  }
  if (!directory->isOpen()) return lastErrno();
  struct stat dirStatus;
  if (::fstat(directory->get(), &dirStatus) != 0) return lastErrno();
  // From here a stop lets go of the turn the run waits for or holds, and takes it again.
  stopHook.letGo.store(giveTurnBackForStop);
  stopHook.takeAgain.store(retakeTurnAfterStop);
  Fd held;
  struct stat heldStatus;
  const Errno e = waitForTurn(directory->get(), dirStatus, who, deadline, &held, &heldStatus);
  if (e != 0) {
    clearStopRecord();
    return e;
  }
  *turn = std::make_unique<HeldTurn>(std::move(directory), std::move(held), heldStatus);
  return 0;
}

}  // namespace tagspin::host
