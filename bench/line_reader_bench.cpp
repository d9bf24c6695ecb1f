// The line reader on its own, in bytes per second: reading every line of a
// text held in memory, and passing over every line as the walk does, for
// short and long CR LF lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "io/line_reader.h"

namespace {

// Hands out a text held in memory as a host file would, in pieces of the size asked for.
class MemoryInput : public tagspin::host::InputFile {
 public:
  explicit MemoryInput(const std::string& bytes) : bytes_(bytes) {}
  tagspin::host::Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    *got = std::min(n, bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, *got, buffer);
    position_ += *got;
    return 0;
  }

 private:
  const std::string& bytes_;
  std::size_t position_ = 0;
};

// About 64 MiB of CR LF lines whose lengths vary around the given mean.
const std::string& text(std::size_t meanLength) {
  static std::string shortLines, longLines;
  std::string& bytes = meanLength < 100 ? shortLines : longLines;
  if (bytes.empty()) {
    std::uint64_t state = 12345;
    while (bytes.size() < (std::size_t{64} << 20)) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      std::size_t length = meanLength / 2 + (state >> 33) % meanLength;
      for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>('a' + (i * 7 + length) % 26);
      bytes += "\r\n";
    }
  }
  return bytes;
}

void readEveryLine(benchmark::State& state) {
  const std::string& bytes = text(static_cast<std::size_t>(state.range(0)));
  std::string line;
  for (auto _ : state) {
    tagspin::LineReader reader(std::make_unique<MemoryInput>(bytes));
    while (!reader.atEnd()) reader.readLine(line);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void passEveryLine(benchmark::State& state) {
  const std::string& bytes = text(static_cast<std::size_t>(state.range(0)));
  std::string line;
  for (auto _ : state) {
    tagspin::LineReader reader(std::make_unique<MemoryInput>(bytes));
    while (!reader.atEnd()) reader.passLine();
    reader.takePassedLine(line);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

// The argument is the mean line length: 52 like the generated trail text files, and 2000.
BENCHMARK(readEveryLine)->Arg(52)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(passEveryLine)->Arg(52)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
