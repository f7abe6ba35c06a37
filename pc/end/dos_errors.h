// DOS error numbers that the tools report, and how Linux errno values map onto them.
#pragma once

#include <cstdint>

namespace dos {

inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kDiskFull = 101;
inline constexpr uint16_t kFileNotOpen = 103;
inline constexpr uint16_t kWriteProtected = 150;
inline constexpr uint16_t kDriveNotReady = 152;
inline constexpr uint16_t kGeneralFailure = 162;
inline constexpr uint16_t kRangeCheck = 201;

// Maps an errno of a file call on `path` to the DOS number. ENOENT is split the way
// DOS splits it: a missing file (2) against a missing directory on the way (3), which
// is why the path is needed.
uint16_t FromErrno(int err, const char* path = nullptr);

}  // namespace dos
