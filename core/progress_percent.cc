// Progress percentage. For a power-of-two size this is the integer part of
// 100 (a + 1) / size; for other sizes the rounded quotient can make it one less where
// 100 (a + 1) is a multiple of the size (a 100-byte image shows 52 at address 52).
#include "core/progress_percent.h"

#include <cfloat>

namespace {

using Uint128 = unsigned __int128;
constexpr Uint128 kOne = 1;

// Rounds `value` to nearest, ties to even, given the dropped low part `rest` and the
// weight `half` of its top bit; true when the significand overflowed to 2^64.
bool RoundNearestEven(Uint128& value, Uint128 rest, Uint128 half) {
  if (rest > half || (rest == half && half != 0 && (value & 1) != 0)) ++value;
  return value == kOne << 64;
}

}  // namespace

uint16_t ProgressPercentExact(uint16_t address, uint32_t size) {
  uint32_t x = static_cast<uint32_t>(address) + 1;
  // Quotient x / size as m / 2^k with m a 64-bit significand.
  int k = 0;
  while ((static_cast<Uint128>(x) << k) / size < (kOne << 63)) ++k;
  Uint128 num = static_cast<Uint128>(x) << k;
  Uint128 m = num / size;
  Uint128 r = num % size;
  // Rounding compares 2r with size: the dropped part is r / size of the last unit.
  Uint128 twice = 2 * r;
  if (twice > size || (twice == size && (m & 1) != 0)) ++m;
  if (m == kOne << 64) {
    m >>= 1;
    --k;
  }
  // Product m * 100, rounded back to 64 bits: value = p * 2^(shift - k).
  Uint128 p = m * 100;
  int shift = 0;
  while ((p >> shift) >= (kOne << 64)) ++shift;
  Uint128 pm = p >> shift;
  if (shift > 0) {
    Uint128 rest = p & ((kOne << shift) - 1);
    if (RoundNearestEven(pm, rest, kOne << (shift - 1))) {
      pm >>= 1;
      ++shift;
    }
  }
  int e = shift - k;
  Uint128 whole = e >= 0 ? pm << e : pm >> -e;
  return static_cast<uint16_t>(whole);
}

uint16_t ProgressPercent(uint16_t address, uint32_t size) {
#if LDBL_MANT_DIG == 64
  long double quotient = static_cast<long double>(address + 1) / static_cast<long double>(size);
  long double product = quotient * 100.0L;
  return static_cast<uint16_t>(product);
#else
  return ProgressPercentExact(address, size);
#endif
}
