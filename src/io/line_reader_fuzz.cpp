// Hostile bytes for the line reader: whatever a trail text file holds, reading it line by line
// ends by itself, gives lines within the limit and without NUL, and fails only as reading may.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/run_error.h"
#include "io/line_reader.h"

namespace {

// The bytes of the input, handed over in chunks whose sizes the input's first byte chooses,
// so buffer boundaries fall anywhere.
class ChunkedInput : public tagspin::host::InputFile {
 public:
  ChunkedInput(const std::uint8_t* data, std::size_t size, std::size_t chunk)
      : data_(data), size_(size), chunk_(chunk) {}
  tagspin::host::Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    std::size_t take = std::min({n, chunk_, size_ - offset_});
    std::memcpy(buffer, data_ + offset_, take);
    offset_ += take;
    *got = take;
    return 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t kChunks[] = {1, 2, 3, 7, 64, 4096, 1 << 20};
  std::size_t chunk = kChunks[data[0] % std::size(kChunks)];
  tagspin::LineReader reader(std::make_unique<ChunkedInput>(data + 1, size - 1, chunk));
  std::string line;
  std::size_t lines = 0;
  while (!reader.atEnd()) {
    try {
      reader.readLine(line);
    } catch (const tagspin::RunError& error) {
      // Only an over-long line may fail while the end test says bytes are left.
      if (error.number() != 5) std::abort();
      return 0;
    }
    if (line.size() > tagspin::kMaxLineLength) std::abort();
    if (line.find('\0') != std::string::npos) std::abort();
    // Every line but a CR-ended empty one consumes at least one byte of input.
    if (++lines > size) std::abort();
  }
  try {
    reader.readLine(line);
    std::abort();  // nothing is readable after the end
  } catch (const tagspin::RunError& error) {
    if (error.number() != 62) std::abort();
  }
  if (!reader.atEnd()) std::abort();
  return 0;
}
