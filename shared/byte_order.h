// Little-endian numbers assembled byte by byte, whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qor4 {

// 16-bit unsigned value at `pos`; the caller guarantees pos + 2 <= bytes.size().
constexpr std::uint16_t u16_le_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
}

// 32-bit unsigned value at `pos`; the caller guarantees pos + 4 <= bytes.size().
constexpr std::uint32_t u32_le_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return static_cast<std::uint32_t>(bytes[pos]) | static_cast<std::uint32_t>(bytes[pos + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[pos + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[pos + 3]) << 24;
}

// 64-bit unsigned value at `pos`; the caller guarantees pos + 8 <= bytes.size().
constexpr std::uint64_t u64_le_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
  return static_cast<std::uint64_t>(u32_le_at(bytes, pos)) |
         static_cast<std::uint64_t>(u32_le_at(bytes, pos + 4)) << 32;
}

constexpr void put_u16_le(std::span<std::uint8_t, 2> out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void put_u32_le(std::span<std::uint8_t, 4> out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

constexpr void put_u64_le(std::span<std::uint8_t, 8> out, std::uint64_t value) {
  put_u32_le(out.first<4>(), static_cast<std::uint32_t>(value));
  put_u32_le(out.last<4>(), static_cast<std::uint32_t>(value >> 32));
}

}  // namespace qor4
