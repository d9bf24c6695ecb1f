#include "test_support/fuse_mounts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "test_support/child_process.h"

namespace tagspin::testing {
namespace {

// However slow the machine, a program that prepares or mounts a file system of 32 MiB and has
// not ended by then is stuck.
constexpr std::int64_t kCommandPatienceMs = 60 * 1000;
// How long sshd may take to listen.
constexpr std::int64_t kListenPatienceMs = 20 * 1000;

// Where Debian puts the program, or empty when it is not installed.
std::string programPath(const std::string& name) {
  for (const char* directory : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = directory + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Forks a child that runs the program with standard input from /dev/null and standard output
// and standard error appended to log; its process id, or -1.
pid_t startProgram(const std::vector<std::string>& command, const std::string& log) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int null = ::open("/dev/null", O_RDONLY);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (null < 0 || out < 0) ::_exit(120);
  ::dup2(null, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Runs the program to its end (a daemon it starts goes on): its exit status, or -1 when it did
// not end in time (it is killed then).
int runProgram(const std::vector<std::string>& command, const std::string& log) {
  const pid_t child = startProgram(command, log);
  if (child < 0) return -1;
  const host::Deadline deadline = host::Deadline::after(kCommandPatienceMs);
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(child, &raw, WNOHANG);
    if (done == child) return exitStatusOf(raw);
    if (done < 0 && errno != EINTR) return -1;
    if (deadline.passed()) {
      ::kill(child, SIGKILL);
      (void)waitForExit(child);
      return -1;
    }
    host::sleepMs(5);
  }
}

// The whole text of a file, or nothing.
std::string textOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program and tells what went wrong, with the end of what it wrote: empty when it
// ended with status 0.
std::string ran(const std::vector<std::string>& command, const std::string& log) {
  const int status = runProgram(command, log);
  if (status == 0) return "";
  std::string said = textOf(log);
  if (said.size() > 300) said = said.substr(said.size() - 300);
  return command[0] + " failed (" + std::to_string(status) + "): " + said;
}

// A port on 127.0.0.1 that nothing listens on at this moment, or 0.
int freePort() {
  host::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (!socket.isOpen() || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// Whether something accepts connections on the port of 127.0.0.1 before the patience is over.
bool awaitListener(int port) {
  const host::Deadline deadline = host::Deadline::after(kListenPatienceMs);
  while (!deadline.passed()) {
    host::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (socket.isOpen() &&
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    host::sleepMs(20);
  }
  return false;
}

// The programs each kind needs, in that order: what makes the file system, then what mounts it.
std::vector<std::string> programsFor(FuseKind kind) {
  switch (kind) {
    case FuseKind::kNtfsIgnoreCase:
      return {"mkntfs", "lowntfs-3g"};
    case FuseKind::kNtfs:
      return {"mkntfs", "ntfs-3g"};
    case FuseKind::kExfat:
      return {"mkfs.exfat", "mount.exfat-fuse", "losetup"};
    case FuseKind::kFat:
      return {"mkfs.vfat", "fusefat"};
    case FuseKind::kSshfs:
      return {"ssh-keygen", "sshd", "sshfs"};
  }
  return {};
}

}  // namespace

FuseMount::~FuseMount() {
  if (!directory_.empty() && ::umount2(directory_.c_str(), 0) != 0) {
    (void)::umount2(directory_.c_str(), MNT_DETACH);
  }
  if (sshd_ > 0) {
    ::kill(sshd_, SIGTERM);
    (void)waitForExit(sshd_);
  }
}

std::string FuseMount::mount(FuseKind kind, const std::string& work, const std::string& directory) {
  if (host::Fd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC)); !fuse.isOpen()) {
    return "no FUSE here (/dev/fuse: " + std::string(std::strerror(errno)) + ")";
  }
  std::vector<std::string> programs;
  for (const std::string& name : programsFor(kind)) {
    programs.push_back(programPath(name));
    if (programs.back().empty()) return name + " is not installed";
  }
  const std::string log = work + "/mount.log";
  const std::string image = work + "/volume.img";
  if (kind != FuseKind::kSshfs) {
    host::Fd file(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.isOpen() || ::ftruncate(file.get(), 32 << 20) != 0) return "no room for an image";
  }
  std::string failed;
  switch (kind) {
    case FuseKind::kNtfsIgnoreCase:
    case FuseKind::kNtfs:
      failed = ran({programs[0], "-q", "-F", "-f", image}, log);
      if (failed.empty()) {
        failed = ran(
            {programs[1], "-o", kind == FuseKind::kNtfs ? "permissions" : "ignore_case,permissions",
             image, directory},
            log);
      }
      break;
    case FuseKind::kExfat: {
      // exfat-fuse mounts block devices only: the image through a loop device, which goes
      // with the mount.
      failed = ran({programs[0], image}, log);
      const std::string device = work + "/device";
      if (failed.empty()) {
        failed = ran({"/bin/sh", "-c", programs[2] + " -f --show " + image + " > " + device}, log);
        if (!failed.empty()) return "no loop device: " + failed;
      }
      std::string name = textOf(device);
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (failed.empty()) failed = ran({programs[1], name, directory}, log);
      (void)runProgram({programs[2], "-d", name}, log);
      break;
    }
    case FuseKind::kFat:
      failed = ran({programs[0], image}, log);
      // The kernel's cache of what fusefat wrote, which only it writes: without it, a file
      // read while other runs make and remove entries may come back as NUL bytes (runs at once
      // read TAGSPIN.CFG so).
      if (failed.empty()) {
        failed = ran({programs[1], "-o", "rw+,kernel_cache", image, directory}, log);
      }
      break;
    case FuseKind::kSshfs: {
      // A local sshd of the test's own, on a free port, that lets in the key made here only.
      const std::string ssh = work + "/ssh";
      const std::string remote = work + "/remote";
      if (::mkdir(ssh.c_str(), 0700) != 0 || ::mkdir(remote.c_str(), 0755) != 0) {
        return "no directories for sshd";
      }
      for (const char* key : {"/host", "/user"}) {
        failed = ran({programs[0], "-q", "-t", "ed25519", "-N", "", "-f", ssh + key}, log);
        if (!failed.empty()) return failed;
      }
      if (::link((ssh + "/user.pub").c_str(), (ssh + "/keys").c_str()) != 0) return "no key";
      const int port = freePort();
      if (port == 0) return "no free port on 127.0.0.1";
      std::ofstream(ssh + "/config") << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey "
                                     << ssh << "/host\nAuthorizedKeysFile " << ssh
                                     << "/keys\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\nUsePAM no\n"
                                        "PermitRootLogin prohibit-password\nStrictModes no\n"
                                        "PidFile none\nSubsystem sftp internal-sftp\n";
      // sshd insists on its privilege separation directory; in this mount namespace a /run of
      // its own can hold one where the host has none.
      struct stat st;
      if (::stat("/run/sshd", &st) != 0) {
        if (::mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0 || ::mkdir("/run/sshd", 0755)) {
          return "no /run/sshd for sshd: " + std::string(std::strerror(errno));
        }
      }
      sshd_ = startProgram({programs[1], "-D", "-e", "-f", ssh + "/config"}, log);
      if (sshd_ < 0 || !awaitListener(port)) return "sshd does not listen: " + textOf(log);
      failed = ran({programs[2], "-o",
                    "port=" + std::to_string(port) + ",IdentityFile=" + ssh +
                        "/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                        "BatchMode=yes,LogLevel=ERROR",
                    "root@127.0.0.1:" + remote, directory},
                   log);
      break;
    }
  }
  if (!failed.empty()) return failed;
  directory_ = directory;
  return "";
}

}  // namespace tagspin::testing
