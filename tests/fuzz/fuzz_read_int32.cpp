// Reading a number must agree with a plain reference: the C library's strtoll
// in base 10, clamped to the signed 32-bit range, on any bytes at all.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/command_line.h"

namespace {

std::int32_t referenceReading(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);  // saturates at the long long range
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    if (readInt32(text.data()) != referenceReading(text.data())) std::abort();
    return 0;
}
