// Runs a command N times one after the other and prints the mean wall time of
// one run in seconds and the largest peak resident set of any run in KiB:
//   timeit N OUTPUT -- COMMAND [ARGUMENTS...]
// Each run has standard input from /dev/null, standard output (and standard
// error) into OUTPUT, and a session of its own, so no controlling terminal.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: timeit N OUTPUT -- COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  const long runs = std::strtol(argv[1], nullptr, 10);
  const char* output = argv[2];
  char** command = argv + 4;
  long maxRss = 0;
  timespec start{}, stop{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < runs; ++i) {
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      setsid();
      int in = open("/dev/null", O_RDONLY);
      int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execvp(command[0], command);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 126) {
      std::fprintf(stderr, "timeit: %s failed (status %d)\n", command[0], status);
      return 1;
    }
    if (usage.ru_maxrss > maxRss) maxRss = usage.ru_maxrss;
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  double seconds = (stop.tv_sec - start.tv_sec) + (stop.tv_nsec - start.tv_nsec) / 1e9;
  std::printf("%.9f %ld\n", seconds / static_cast<double>(runs), maxRss);
  return 0;
}
