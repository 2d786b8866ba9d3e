#pragma once
// How the chat target reads its input: whole numbers taken from the input's end, the rest as
// bytes, in the very way libFuzzer's FuzzedDataProvider takes them, so that a seed means the
// same to the fuzzer and to the seed run built with the normal compiler, which has no such
// header.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

  // A number from Min to Max, from as many of the last bytes as the range needs (fewer when
  // the input runs out: then the smaller number).
  template <class T>
  T IntegralInRange(T Min, T Max) {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= sizeof(std::uint64_t));
    const std::uint64_t range = static_cast<std::uint64_t>(Max) - Min;
    std::uint64_t result = 0;
    for (std::size_t offset = 0; offset < sizeof(T) * 8 && (range >> offset) > 0 && FSize != 0; offset += 8) {
      --FSize;
      result = (result << 8) | FData[FSize];
    }
    if (range != std::numeric_limits<std::uint64_t>::max()) result %= range + 1;
    return static_cast<T>(Min + result);
  }
  template <class T>
  T Integral() {
    return IntegralInRange<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }
  std::string RemainingBytes() {
    std::string rest(reinterpret_cast<const char*>(FData), FSize);
    FData += FSize;
    FSize = 0;
    return rest;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
};
